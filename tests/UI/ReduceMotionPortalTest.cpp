#include "UI/ReduceMotion.hpp"
#include "UI/ReduceMotionPortal.hpp"

#include "Support/PrivateBus.hpp"
#include "Support/QtApplication.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <systemd/sd-bus.h>

#include <chrono>
#include <thread>

namespace velkaro {
namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";

// Pumps the Qt event loop until `done` holds, for at most 60 s.
template <class Predicate> bool pumpUntil(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked once more, so a condition that came true during the last pass still counts after the
    // deadline.
    return done();
}

// A stand-in portal: python3-dbusmock on a private session bus, serving the Settings
// interface with a Read method that knows only the given settings.
class StandInPortal {
  public:
    StandInPortal() {
        // An early return leaves `ready_` false and `connection_` empty. Tests must assert
        // `ready()` first, because `serve` and the signal call dereference `connection_`
        // unchecked.
        if (bus_.address().empty()) return;
        auto environment = QProcessEnvironment::systemEnvironment();
        // The child takes the private bus for its session bus, so `--session` claims the portal's
        // name there and not on the real desktop's bus.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus_.address()));
        mock_.setProcessEnvironment(environment);
        mock_.start("/usr/bin/python3", {"-m", "dbusmock", "--session", portalName, portalPath, settingsInterface});
        auto opened = bus::Connection::open(bus::Connection::Kind::user, bus_.address());
        if (!opened) return;
        connection_ = std::move(*opened);
        // Starting the process does not wait for Python to claim the name, and calls to the mock
        // need that owner, so the bus is polled until it appears.
        ready_ = pumpUntil([this] { return hasOwner(); });
    }
    ~StandInPortal() {
        // Runs before the members are destroyed, so the mock is asked to quit while its bus object
        // still exists.
        mock_.terminate();
        mock_.waitForFinished(5000);
    }
    StandInPortal(const StandInPortal&) = delete;
    StandInPortal& operator=(const StandInPortal&) = delete;

    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] const std::string& address() const { return bus_.address(); }

    // `settings` is a Python dict literal from (namespace, key) to a dbus value.
    [[nodiscard]] bool serve(const std::string& settings) {
        // The dict is pasted into Python source that the mock runs for each Read: `args[0]` is the
        // namespace, `args[1]` the key and `ret` the reply. With `{}` every Read raises NotFound.
        const std::string code = "s = " + settings + "\n"
                                 "if (args[0], args[1]) not in s:\n"
                                 "    raise dbus.exceptions.DBusException('no such setting', "
                                 "name='org.freedesktop.portal.Error.NotFound')\n"
                                 "ret = s[(args[0], args[1])]\n";
        return mockCall("AddMethod", [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "sssss", settingsInterface, "Read", "ss", "v", code.c_str());
        });
    }

    [[nodiscard]] bool announceGnomeAnimations(bool enabled) {
        return mockCall("EmitSignal", [&](sd_bus_message* m) {
            // EmitSignal takes the interface, the signal's name, its signature and an array of
            // variants, one for each signal argument. The first negative result skips the
            // remaining steps and is returned.
            int r = sd_bus_message_append(m, "sss", settingsInterface, "SettingChanged", "ssv");
            if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
            if (r >= 0) r = sd_bus_message_append(m, "v", "s", "org.gnome.desktop.interface");
            if (r >= 0) r = sd_bus_message_append(m, "v", "s", "enable-animations");
            // The signal's third argument is itself a variant, so the boolean is wrapped twice:
            // once as the array's element, once as the value.
            if (r >= 0) r = sd_bus_message_append(m, "v", "v", "b", static_cast<int>(enabled));
            if (r >= 0) r = sd_bus_message_close_container(m);
            return r;
        });
    }

  private:
    [[nodiscard]] bool hasOwner() const {
        const std::string name(portalName);
        // The question goes to the bus daemon, so it can be answered before the mock is up.
        auto reply = connection_->call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"},
                                       "NameHasOwner", 30.0, [&](sd_bus_message* m) {
                                           return sd_bus_message_append(m, "s", name.c_str());
                                       });
        // sd-bus stores a D-Bus boolean through an `int` pointer; a C++ `bool` would be too small.
        int owned = 0;
        return reply && sd_bus_message_read(reply->get(), "b", &owned) > 0 && owned;
    }
    [[nodiscard]] bool mockCall(std::string_view member, const std::function<int(sd_bus_message*)>& append) {
        return connection_->call({portalName, portalPath, "org.freedesktop.DBus.Mock"}, member, 5.0, append)
            .has_value();
    }

    // Declared first and so destroyed last, after the connection and the process that use it.
    testing::PrivateBus bus_;
    QProcess mock_;
    std::optional<bus::Connection> connection_;
    bool ready_ = false;
};

class ReduceMotionFromPortal : public ::testing::Test {
  protected:
    ReduceMotionFromPortal() { testing::ensureApplication(); }
    // The setting is process-wide, so it is reset even when a test fails halfway with it on.
    ~ReduceMotionFromPortal() override { ReduceMotion::set(false); }
};

TEST_F(ReduceMotionFromPortal, ReadsTheDesktopsSetting) {
    StandInPortal portal;
    ASSERT_TRUE(portal.ready());
    struct Case {
        const char* name;
        std::string settings;
        bool on;
    };
    // Either desktop's setting is enough to turn it on: GNOME on with KDE factor 0 gives true. A
    // factor of 0.5 does not count, nor does the string 'false'.
    const Case cases[] = {
        {"GNOME animations off (portal's double variant)",
         "{('org.gnome.desktop.interface', 'enable-animations'): dbus.Boolean(False, variant_level=2)}", true},
        {"GNOME animations on", "{('org.gnome.desktop.interface', 'enable-animations'): dbus.Boolean(True)}", false},
        {"KDE factor 0", "{('org.kde.kdeglobals.KDE', 'AnimationDurationFactor'): dbus.Double(0.0)}", true},
        {"KDE factor 0.5", "{('org.kde.kdeglobals.KDE', 'AnimationDurationFactor'): dbus.Double(0.5)}", false},
        {"GNOME on, KDE 0", "{('org.gnome.desktop.interface', 'enable-animations'): dbus.Boolean(True), "
                            "('org.kde.kdeglobals.KDE', 'AnimationDurationFactor'): dbus.Double(0.0)}", true},
        {"a value of another type", "{('org.gnome.desktop.interface', 'enable-animations'): dbus.String('false')}",
         false},
        {"neither setting", "{}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(portal.serve(c.settings));
        // Empty until the callback runs, which tells "never called" from "called with false".
        // Declared before the follower, it outlives the callback that refers to it.
        std::optional<bool> told;
        const auto follower = ReduceMotionPortal::follow([&](bool on) { told = on; }, portal.address());
        EXPECT_EQ(follower->isOn(), c.on);
        EXPECT_EQ(told, c.on); // told at once
    }
}

TEST_F(ReduceMotionFromPortal, FollowsSettingChangedIntoTheProcessSetting) {
    StandInPortal portal;
    ASSERT_TRUE(portal.ready());
    ASSERT_TRUE(portal.serve("{('org.gnome.desktop.interface', 'enable-animations'): dbus.Boolean(True)}"));
    const auto follower = ReduceMotionPortal::follow(&ReduceMotion::set, portal.address());
    EXPECT_FALSE(ReduceMotion::isOn());

    // The senses are opposite: animations off means reduce motion on. Starting from animations on
    // makes each signal a visible change.
    ASSERT_TRUE(portal.announceGnomeAnimations(false));
    EXPECT_TRUE(pumpUntil([] { return ReduceMotion::isOn(); }));
    ASSERT_TRUE(portal.announceGnomeAnimations(true));
    EXPECT_TRUE(pumpUntil([] { return !ReduceMotion::isOn(); }));
}

TEST_F(ReduceMotionFromPortal, IsOffWithoutAPortal) {
    testing::PrivateBus emptyBus;
    ASSERT_FALSE(emptyBus.address().empty());
    std::optional<bool> told;
    EXPECT_FALSE(ReduceMotionPortal::follow([&](bool on) { told = on; }, emptyBus.address())->isOn());
    EXPECT_EQ(told, false);
    // Even with an empty callback and an address that cannot be opened, `follow` must return an
    // object that can be asked.
    EXPECT_FALSE(ReduceMotionPortal::follow({}, "unix:path=/nonexistent/bus")->isOn());
}

} // namespace
} // namespace velkaro
