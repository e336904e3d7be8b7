/*
 * Tests how desktop settings are read from the settings portal and followed as they change,
 * against a real D-Bus conversation on a private bus. A Python mock plays the portal: a test first
 * waits for it to be ready, then gives it settings with `serve`, and only then starts a follower,
 * which reads at once. Later changes are sent as signals and arrive through the Qt loop, so the
 * tests spin until the effect shows. Readings are turned into a motion choice and a colour scheme
 * by separate functions, which one test also checks without any bus.
 */
#include "UI/DesktopScheme.hpp"
#include "UI/DesktopSettingsPortal.hpp"
#include "UI/ReduceMotion.hpp"

#include "Support/PrivateBus.hpp"
#include "Support/QtApplication.hpp"
#include "Support/QtLoopUntil.hpp"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <systemd/sd-bus.h>


namespace velkaro {
namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";

// A stand-in portal: python3-dbusmock on a private session bus, serving the Settings
// interface with ReadOne (or only the older Read) that knows only the given settings.
class StandInPortal {
  public:
    // Each early return leaves `ready_` false. A test must assert `ready()` before it calls
    // `serve` or an announcement, because these use `connection_` without looking whether it is
    // set.
    StandInPortal() {
        if (bus_.address().empty()) return;
        // The rest of the environment is kept for Python. Only the bus address is replaced, so
        // that `--session` leads to the private bus and not to the user's own.
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus_.address()));
        mock_.setProcessEnvironment(environment);
        mock_.start("/usr/bin/python3", {"-m", "dbusmock", "--session", portalName, portalPath, settingsInterface});
        auto opened = bus::Connection::open(bus::Connection::Kind::user, bus_.address());
        if (!opened) return;
        connection_ = std::move(*opened);
        // The process and the connection can both be up before the mock has claimed its name, and
        // calls sent until then would fail.
        ready_ = testing::spinUntil([this] { return hasOwner(); });
    }
    // Asks the mock to end and waits up to five seconds for it, while the bus it is connected to
    // still runs.
    ~StandInPortal() {
        mock_.terminate();
        mock_.waitForFinished(5000);
    }
    StandInPortal(const StandInPortal&) = delete;
    StandInPortal& operator=(const StandInPortal&) = delete;

    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] const std::string& address() const { return bus_.address(); }

    // `settings` is a Python dict literal from (namespace, key) to a dbus value; `method`
    // the one the portal has ("ReadOne", or "Read" for an older portal).
    [[nodiscard]] bool serve(const std::string& settings, const char* method = "ReadOne") {
        // Python that the mock runs for each call: `args` holds the namespace and key, and what is
        // put into `ret` becomes the reply. A key that is not in the dict raises an error, so the
        // reader meets a refusal and not an empty value.
        const std::string code = "s = " + settings + "\n"
                                 "if (args[0], args[1]) not in s:\n"
                                 "    raise dbus.exceptions.DBusException('no such setting', "
                                 "name='org.freedesktop.portal.Error.NotFound')\n"
                                 "ret = s[(args[0], args[1])]\n";
        // Both methods are set up each time, one to answer and one to refuse. Otherwise a portal
        // that served `Read` for one case would go on answering it in the next case, which is
        // meant to have just `ReadOne`.
        const std::string other = std::string(method) == "Read" ? "ReadOne" : "Read";
        const std::string refuse = "raise dbus.exceptions.DBusException('unknown', "
                                   "name='org.freedesktop.DBus.Error.UnknownMethod')\n";
        return mockCall("AddMethod", [&](sd_bus_message* m) {
                   // The five strings are the interface, the method's name, its input signature
                   // (two strings), its output signature (one variant) and the code to run.
                   return sd_bus_message_append(m, "sssss", settingsInterface, method, "ss", "v", code.c_str());
               }) &&
               mockCall("AddMethod", [&](sd_bus_message* m) {
                   return sd_bus_message_append(m, "sssss", settingsInterface, other.c_str(), "ss", "v", refuse.c_str());
               });
    }

    // SettingChanged of (`space`, `key`) to the value `append` writes into a variant.
    [[nodiscard]] bool announce(const char* space, const char* key, const std::function<int(sd_bus_message*)>& append) {
        return mockCall("EmitSignal", [&](sd_bus_message* m) {
            // `EmitSignal` takes the interface, the signal's name and its signature, then an array
            // of variants with one entry for each signal argument.
            int r = sd_bus_message_append(m, "sss", settingsInterface, "SettingChanged", "ssv");
            // sd-bus calls return a negative number on failure. Each step runs only if the ones
            // before it worked, and the first error is what the caller gets.
            if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
            if (r >= 0) r = sd_bus_message_append(m, "v", "s", space);
            if (r >= 0) r = sd_bus_message_append(m, "v", "s", key);
            // The third signal argument is itself a variant, so its value is wrapped twice: the
            // outer variant is the array's entry, the inner one is what `append` writes.
            // Animations off thus travels as a variant holding a variant holding false.
            if (r >= 0) r = sd_bus_message_open_container(m, 'v', "v");
            if (r >= 0) r = append(m);
            if (r >= 0) r = sd_bus_message_close_container(m);
            if (r >= 0) r = sd_bus_message_close_container(m);
            return r;
        });
    }
    [[nodiscard]] bool announceGnomeAnimations(bool enabled) {
        return announce("org.gnome.desktop.interface", "enable-animations", [&](sd_bus_message* m) {
            // sd-bus reads a `b` argument as an int, so the bool is passed as one.
            return sd_bus_message_append(m, "v", "b", static_cast<int>(enabled));
        });
    }
    [[nodiscard]] bool announceColorScheme(std::uint32_t scheme) {
        return announce("org.freedesktop.appearance", "color-scheme",
                        [&](sd_bus_message* m) { return sd_bus_message_append(m, "v", "u", scheme); });
    }

  private:
    // Asks the bus daemon and not the mock, so it gets an answer even while the mock is still
    // starting.
    [[nodiscard]] bool hasOwner() const {
        const std::string name(portalName);
        auto reply =
            connection_->call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"},
                              "NameHasOwner", testing::hangGuardSeconds,
                              [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", name.c_str()); });
        // sd-bus stores a `b` value into an int, so a bool variable here would be too small. The
        // read returns more than zero only when a value was there.
        int owned = 0;
        return reply && sd_bus_message_read(reply->get(), "b", &owned) > 0 && owned;
    }
    // Waits for the mock's reply, so true means that it has carried out the request. Every error
    // becomes false, which the tests assert on.
    [[nodiscard]] bool mockCall(std::string_view member, const std::function<int(sd_bus_message*)>& append) {
        return connection_->call({portalName, portalPath, "org.freedesktop.DBus.Mock"}, member, 5.0, append)
            .has_value();
    }

    // Declared first and so destroyed last: the bus outlives the process and the connection that
    // use it.
    testing::PrivateBus bus_;
    QProcess mock_;
    std::optional<bus::Connection> connection_;
    bool ready_ = false;
};

// `ReduceMotion` and `DesktopScheme` hold values for the whole process. The destructor puts them
// back, so that a test that ends with dark or reduced motion does not change the tests after it.
class DesktopSettingsFromPortal : public ::testing::Test {
  protected:
    DesktopSettingsFromPortal() { testing::ensureApplication(); }
    ~DesktopSettingsFromPortal() override {
        ReduceMotion::set(false);
        DesktopScheme::set(SchemePreference::unknown);
    }
};

using Readings = DesktopSettingsPortal::Readings;

TEST_F(DesktopSettingsFromPortal, ReadsTheDesktopsSettings) {
    // One portal serves the whole table, as starting Python for each case would be slow. `serve`
    // replaces the settings of the case before.
    StandInPortal portal;
    ASSERT_TRUE(portal.ready());
    struct Case {
        const char* name;
        std::string settings;
        const char* method;
        bool reducesMotion;
        SchemePreference scheme;
    };
    // Motion is reduced when GNOME's animations are off or KDE's factor is 0, and either is
    // enough: GNOME on with KDE 0 still reduces it, while 0.5 does not. A string 'false' is not a
    // boolean and is ignored. For the scheme, 1 is dark and 2 is light; 0 leaves the choice to the
    // GTK theme's name. `variant_level=2` makes the reply a variant inside a variant, which the
    // reader has to unwrap.
    const Case cases[] = {
        {"GNOME animations off, an older portal's double variant",
         "{('org.gnome.desktop.interface', 'enable-animations'): dbus.Boolean(False, variant_level=2)}", "Read", true,
         SchemePreference::unknown},
        {"GNOME animations on", "{('org.gnome.desktop.interface', 'enable-animations'): dbus.Boolean(True)}", "ReadOne",
         false, SchemePreference::unknown},
        {"KDE factor 0", "{('org.kde.kdeglobals.KDE', 'AnimationDurationFactor'): dbus.Double(0.0)}", "ReadOne", true,
         SchemePreference::unknown},
        {"KDE factor 0.5", "{('org.kde.kdeglobals.KDE', 'AnimationDurationFactor'): dbus.Double(0.5)}", "ReadOne", false,
         SchemePreference::unknown},
        {"GNOME on, KDE 0", "{('org.gnome.desktop.interface', 'enable-animations'): dbus.Boolean(True), "
                            "('org.kde.kdeglobals.KDE', 'AnimationDurationFactor'): dbus.Double(0.0)}", "ReadOne", true,
         SchemePreference::unknown},
        {"a value of another type", "{('org.gnome.desktop.interface', 'enable-animations'): dbus.String('false')}",
         "ReadOne", false, SchemePreference::unknown},
        {"prefers dark", "{('org.freedesktop.appearance', 'color-scheme'): dbus.UInt32(1)}", "ReadOne", false,
         SchemePreference::dark},
        {"prefers light, an older portal", "{('org.freedesktop.appearance', 'color-scheme'): dbus.UInt32(2, variant_level=2)}",
         "Read", false, SchemePreference::light},
        {"no preference, a dark GTK theme", "{('org.freedesktop.appearance', 'color-scheme'): dbus.UInt32(0), "
                                            "('org.gnome.desktop.interface', 'gtk-theme'): dbus.String('Adwaita-dark')}",
         "ReadOne", false, SchemePreference::dark},
        {"a scheme this reader does not know", "{('org.freedesktop.appearance', 'color-scheme'): dbus.UInt32(7)}",
         "ReadOne", false, SchemePreference::unknown},
        {"nothing", "{}", "ReadOne", false, SchemePreference::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(portal.serve(c.settings, c.method));
        std::optional<Readings> told;
        const auto follower = DesktopSettingsPortal::follow([&](const Readings& readings) { told = readings; }, portal.address());
        // No loop is spun between `follow` and this line, so the readings must be complete when it
        // returns.
        EXPECT_EQ(DesktopSettingsPortal::reducesMotion(follower->readings()), c.reducesMotion);
        EXPECT_EQ(DesktopSettingsPortal::scheme(follower->readings(), SchemePreference::unknown), c.scheme);
        EXPECT_EQ(told, follower->readings()); // told at once
    }
}

TEST_F(DesktopSettingsFromPortal, TheDesktopsOwnSchemeCountsWhereThePortalStatesNone) {
    const Readings none;
    const Readings light{.colorScheme = 2U};
    const Readings darkTheme{.colorScheme = 0U, .gtkTheme = "Adwaita-dark"};
    EXPECT_EQ(DesktopSettingsPortal::scheme(none, SchemePreference::dark), SchemePreference::dark);
    EXPECT_EQ(DesktopSettingsPortal::scheme(light, SchemePreference::dark), SchemePreference::light);
    // The order is the portal's stated scheme, then the desktop's own, then the GTK theme's name.
    // Here 0 states nothing, so the desktop's light wins over Adwaita-dark, which decides only
    // when the desktop's own is unknown.
    EXPECT_EQ(DesktopSettingsPortal::scheme(darkTheme, SchemePreference::light), SchemePreference::light);
}

TEST_F(DesktopSettingsFromPortal, FollowsSettingChangedIntoTheProcessSettings) {
    StandInPortal portal;
    ASSERT_TRUE(portal.ready());
    ASSERT_TRUE(portal.serve("{('org.gnome.desktop.interface', 'enable-animations'): dbus.Boolean(True), "
                             "('org.freedesktop.appearance', 'color-scheme'): dbus.UInt32(1)}"));
    int told = 0;
    const auto follower = DesktopSettingsPortal::follow(
        [&](const Readings& readings) {
            // Each call carries the full readings, so both process settings are worked out again
            // even when just one setting has changed.
            ++told;
            ReduceMotion::set(DesktopSettingsPortal::reducesMotion(readings));
            DesktopScheme::set(DesktopSettingsPortal::scheme(readings, SchemePreference::unknown));
        },
        portal.address());
    EXPECT_FALSE(ReduceMotion::isOn());
    EXPECT_EQ(DesktopScheme::current(), SchemePreference::dark);

    ASSERT_TRUE(portal.announceGnomeAnimations(false));
    EXPECT_TRUE(testing::spinUntil([] { return ReduceMotion::isOn(); }));
    ASSERT_TRUE(portal.announceColorScheme(2));
    EXPECT_TRUE(testing::spinUntil([] { return DesktopScheme::current() == SchemePreference::light; }));
    ASSERT_TRUE(portal.announceGnomeAnimations(true));
    EXPECT_TRUE(testing::spinUntil([] { return !ReduceMotion::isOn(); }));
    // Taken after the earlier waits, so the changes up to here are already counted.
    const int before = told;
    ASSERT_TRUE(portal.announceColorScheme(2)); // the same again
    ASSERT_TRUE(portal.announceColorScheme(1));
    // Signals from one sender arrive in the order sent. Once dark is seen, the repeated 2 has been
    // handled as well, so a count that rose by exactly one proves that the repeat was not told.
    EXPECT_TRUE(testing::spinUntil([] { return DesktopScheme::current() == SchemePreference::dark; }));
    EXPECT_EQ(told, before + 1) << "an unchanged setting is not told";
}

TEST_F(DesktopSettingsFromPortal, WithoutAPortalNothingIsRead) {
    testing::PrivateBus emptyBus;
    ASSERT_FALSE(emptyBus.address().empty());
    std::optional<Readings> told;
    // A bus without a portal still gives a follower, and its callback is told the empty readings
    // once `follow` has run.
    EXPECT_EQ(DesktopSettingsPortal::follow([&](const Readings& readings) { told = readings; }, emptyBus.address())->readings(),
              Readings{});
    EXPECT_EQ(told, Readings{});
    // An empty callback and an address where no bus can be reached must be accepted too.
    EXPECT_EQ(DesktopSettingsPortal::follow({}, "unix:path=/nonexistent/bus")->readings(), Readings{});
}

} // namespace
} // namespace velkaro
