// The display services on Linux: DRM connectors on fixture trees, DPMS through a fake X
// seam and on a private Xvfb, lid changes from a logind mock, RandR screen changes.
#include "App/Spawn.hpp"
#include "Platform/Bus.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/Log.hpp"
#include "Platform/Logind.hpp"
#include "Platform/X11Connection.hpp"
#include "Power/SystemDisplay.hpp"
#include "Support/Eventually.hpp"
#include "Support/LoopUntil.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/TempDir.hpp"
#include "Support/X11Session.hpp"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace velkaro {
namespace {

using testing::TempDir;

// Holds the text of the sysfs files of one connector. The defaults describe a display that is
// plugged in, in use and lit.
struct Connector {
    std::string name; // "card0-eDP-1"
    std::string status = "connected";
    std::string enabled = "enabled";
    std::string dpms = "On";
    std::string id; // connector_id; empty: no such file
};

// Puts the id ahead of the states, so that a case spells out only what differs from a lit display.
Connector connector(std::string name, std::string id, std::string status = "connected",
                    std::string enabled = "enabled", std::string dpms = "On") {
    return Connector{std::move(name), std::move(status), std::move(enabled), std::move(dpms), std::move(id)};
}

void writeConnectors(const TempDir& sysfs, const std::vector<Connector>& connectors) {
    // A plain file among the connector folders, which the reader has to pass over.
    sysfs.write("class/drm/version", "drm 1.1.0 20060810\n");
    sysfs.write("class/drm/card0/dev", "226:0\n"); // the card itself is no connector
    for (const auto& c : connectors) {
        const std::string folder = "class/drm/" + c.name + "/";
        sysfs.write(folder + "status", c.status + "\n");
        sysfs.write(folder + "enabled", c.enabled + "\n");
        sysfs.write(folder + "dpms", c.dpms + "\n");
        if (!c.id.empty()) sysfs.write(folder + "connector_id", c.id + "\n");
    }
}

TEST(SystemDisplay, OnlineDisplaysFromDrmConnectors) {
    // Connectors DP-10 to DP-26 with ids 110 to 126, one more than the list may hold. Two-digit
    // numbers keep name order and numeric order the same.
    std::vector<Connector> seventeen;
    for (int i = 10; i < 27; ++i)
        seventeen.push_back(connector("card1-DP-" + std::to_string(i), std::to_string(100 + i)));

    struct Case {
        std::string name;
        std::vector<Connector> connectors;
        std::vector<OnlineDisplay> online;
        bool external, builtin, builtinAsleep;
    };
    // eDP, LVDS and DSI connectors count as built-in, HDMI as external. Disconnected or disabled
    // ones are left out, and both "Off" and "Standby" mean asleep. Without connector_id the id is
    // the place in name order: DSI-1 gets 0, HDMI-A-1 gets 1 and LVDS-1 gets 2, however they were
    // written. In that same case the sleeping display is the external one, so builtinAsleep stays
    // false.
    const Case cases[] = {
        {"built-in panel awake", {connector("card0-eDP-1", "77")}, {{77, true, false}}, false, true, false},
        {"built-in panel asleep", {connector("card0-eDP-1", "77", "connected", "enabled", "Off")}, {{77, true, true}},
         false, true, true},
        {"external HDMI only",
         {connector("card0-HDMI-A-1", "90"), connector("card0-eDP-1", "77", "disconnected")},
         {{90, false, false}}, true, false, false},
        {"panel beside an external display, ids by name order without connector_id",
         {connector("card0-HDMI-A-1", "", "connected", "enabled", "Standby"), connector("card0-LVDS-1", ""),
          connector("card0-DSI-1", "")},
         {{0, true, false}, {1, false, true}, {2, true, false}}, true, true, false},
        {"all off",
         {connector("card0-eDP-1", "77", "connected", "disabled"), connector("card0-DP-1", "78", "disconnected")},
         {}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir sysfs;
        writeConnectors(sysfs, c.connectors);
        EXPECT_EQ(BuiltinDisplay::online(sysfs.path()), c.online);
        const DisplayInputs inputs = SystemDisplayReader(sysfs.path(), "").read();
        EXPECT_EQ(inputs.external, c.external);
        EXPECT_EQ(inputs.builtin, c.builtin);
        EXPECT_EQ(inputs.builtinAsleep, c.builtinAsleep);
        EXPECT_EQ(inputs.idleSeconds, std::nullopt); // no X server
    }

    TempDir many;
    writeConnectors(many, seventeen);
    const auto online = BuiltinDisplay::online(many.path());
    // An assertion and not an expectation, because front and back below need a list that is not
    // empty.
    ASSERT_EQ(online.size(), BuiltinDisplay::maxDisplays);
    EXPECT_EQ(online.front().id, 110u);
    EXPECT_EQ(online.back().id, 125u); // name order: DP-10 … DP-25; DP-26 is the 17th

    TempDir none; // no class/drm at all
    EXPECT_TRUE(BuiltinDisplay::online(none.path()).empty());
}

TEST(SystemDisplay, BuiltinRuleRemembersThePanelSeenLast) {
    // lastSeen is shared by the whole process, so it is cleared here and again at the end;
    // otherwise the result would depend on which tests ran before.
    BuiltinDisplay::lastSeen.reset();
    EXPECT_EQ(BuiltinDisplay::find({{5, false, false}}), std::nullopt);
    // The first built-in panel in the list wins, asleep or not. After that, lists without a panel
    // still answer 7, where the same list gave nothing before.
    EXPECT_EQ(BuiltinDisplay::find({{5, false, false}, {7, true, true}, {8, true, false}}), 7u);
    EXPECT_EQ(BuiltinDisplay::find({{5, false, false}}), 7u); // panel off under a closed lid
    EXPECT_EQ(BuiltinDisplay::find({}), 7u);
    BuiltinDisplay::lastSeen.reset();
}

// An X server's DPMS behind the seam the display sleep uses. `dpms` is the user's
// setting, none without the extension; as on a real server, a level can be forced only
// while DPMS is enabled (else BadMatch, 8), and disabling it switches the monitors on.
class FakeServer final : public DisplayServer {
  public:
    // A nonzero error makes the server refuse every DPMS request with that code.
    explicit FakeServer(std::optional<bool> dpmsBefore, int error = 0) : dpms(dpmsBefore), error_(error) {}
    std::optional<double> idleSeconds() override { return std::nullopt; }
    std::optional<bool> dpmsEnabled() override { return dpms; }
    int enableDpms(bool enabled) override {
        // Recorded before the refusal is checked, so the list also shows requests that were turned
        // down.
        calls.push_back(enabled ? "enable" : "disable");
        if (const int refused = refusal()) return refused;
        dpms = enabled;
        // Enabling leaves the monitors as they are; disabling lights them, whatever was forced
        // before.
        monitorsOn = monitorsOn || !enabled;
        return 0;
    }
    int forceDpms(bool on) override {
        calls.push_back(on ? "on" : "off");
        if (const int refused = refusal()) return refused;
        // The refusal check above has already returned when dpms has no value, so it can be
        // dereferenced here.
        if (!*dpms) return 8;
        monitorsOn = on;
        return 0;
    }
    void resetScreenSaver() override { calls.push_back("reset"); }

    std::optional<bool> dpms;
    bool monitorsOn = true;
    std::vector<std::string> calls;

  private:
    // A missing extension takes precedence over the configured error.
    int refusal() const { return !dpms ? unsupported : error_; }
    int error_;
};

TEST(SystemDisplay, DpmsThroughTheXSeam) {
    struct Case {
        std::string name;
        std::optional<bool> dpms;
        int error;
        bool slept;
        std::vector<std::string> logged; // after sleeping twice and waking once
    };
    // Without the extension the failure is logged on the first attempt and then kept quiet, as it
    // cannot change. An X error may be different next time, so each of the three requests logs its
    // own.
    const Case cases[] = {
        {"accepted", true, 0, true, {}},
        {"no DPMS extension: said once", std::nullopt, 0, false, {"DPMS force off failed: -1"}},
        {"an X error each time",
         true,
         8,
         false,
         {"DPMS force off failed: 8", "DPMS force off failed: 8", "DPMS force on failed: 8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        auto fake = std::make_unique<FakeServer>(c.dpms, c.error);
        // Taken before ownership moves into the sleep object, which keeps the server alive to the
        // end of the iteration.
        FakeServer& server = *fake;
        SystemDisplaySleep sleep(std::move(fake));
        EXPECT_EQ(sleep.sleepDisplays(), c.slept);
        EXPECT_EQ(sleep.sleepDisplays(), c.slept);
        sleep.wakeDisplays();
        // A refused request does not stop the later ones, so the accepted and the failing case
        // send the same calls. Without the extension no DPMS request is sent at all, yet waking
        // still resets the screen saver.
        const std::vector<std::string> calls =
            c.dpms ? std::vector<std::string>{"off", "off", "on", "reset"} : std::vector<std::string>{"reset"};
        EXPECT_EQ(server.calls, calls);
        EXPECT_EQ(capture.sink().messages("Display"), c.logged);
    }

    ScopedLogCapture capture;
    // No server behaves like a server without the extension. The message appears again here
    // although a case above already logged it, so saying it once holds for one object and not for
    // the whole process.
    SystemDisplaySleep withoutX(nullptr);
    EXPECT_FALSE(withoutX.sleepDisplays());
    EXPECT_FALSE(withoutX.sleepDisplays());
    withoutX.wakeDisplays();
    withoutX.stop();
    EXPECT_EQ(capture.sink().messages("Display"), std::vector<std::string>{"DPMS force off failed: -1"});
}

// A closed-lid hold forces the monitors off; the user's DPMS setting is as it was once
// the displays are woken or the display controller stops.
TEST(SystemDisplay, DpmsIsGivenBackAfterWakeAndStop) {
    struct Case {
        std::string name;
        bool dpmsBefore;
        std::vector<std::string> steps;
        std::vector<std::string> calls;
    };
    // Take DPMS off before: the first sleep has to enable it, as a level cannot be forced
    // otherwise, and the second sends just "off". Waking forces the monitors on, resets the screen
    // saver and disables DPMS again, which leaves nothing for stop. Stopping while asleep needs no
    // "on", because disabling lights the monitors by itself. Where DPMS was on, no "enable" or
    // "disable" may appear.
    const Case cases[] = {
        {"on before: left on", true, {"sleep", "wake", "stop"}, {"off", "on", "reset"}},
        {"off before: off again after wake",
         false,
         {"sleep", "sleep", "wake", "stop"},
         {"enable", "off", "off", "on", "reset", "disable"}},
        {"off before: off again after stop", false, {"sleep", "stop"}, {"enable", "off", "disable"}},
        {"off before, never slept: untouched", false, {"wake", "stop"}, {"reset"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        auto fake = std::make_unique<FakeServer>(c.dpmsBefore);
        FakeServer& server = *fake;
        SystemDisplaySleep sleep(std::move(fake));
        for (const auto& step : c.steps) {
            if (step == "sleep") {
                EXPECT_TRUE(sleep.sleepDisplays());
            } else if (step == "wake") {
                sleep.wakeDisplays();
            } else {
                // Any step other than "sleep" and "wake" ends up here, so a misspelt one would
                // count as a stop.
                sleep.stop();
            }
        }
        EXPECT_EQ(server.calls, c.calls);
        // Besides the calls, the state they leave behind is compared: the user's setting is back
        // and the monitors are lit, whichever way the steps ended.
        EXPECT_EQ(server.dpms, c.dpmsBefore);
        EXPECT_TRUE(server.monitorsOn);
        EXPECT_EQ(capture.sink().messages("Display"), std::vector<std::string>{});
    }
}

TEST(SystemDisplay, IdleTimeAndDpmsOnXvfb) {
    testing::X11Session session(/*withWindowManager=*/false);
    ASSERT_FALSE(session.display().empty()) << "Xvfb did not start";
    TempDir sysfs;
    // The tree is empty, so this reader has no displays to report and serves for the idle time
    // alone.
    SystemDisplayReader reader(sysfs.path(), session.display());
    const auto first = reader.read().idleSeconds;
    ASSERT_TRUE(first.has_value());
    // Nobody touches the server: its idle time grows with the time that passes.
    EXPECT_TRUE(testing::eventually([&] {
        const auto later = reader.read().idleSeconds;
        // Compares the growth and not the value itself, since the server may already have been
        // idle for a while at the first reading.
        return later && *later - *first >= 1.0;
    }));

    // Debian's Xvfb has no DPMS extension.
    ScopedLogCapture capture;
    auto sleep = SystemDisplaySleep::onDisplay(session.display());
    EXPECT_FALSE(sleep->sleepDisplays());
    EXPECT_FALSE(sleep->sleepDisplays());
    sleep->wakeDisplays();
    EXPECT_EQ(capture.sink().messages("Display"), std::vector<std::string>{"DPMS force off failed: -1"});
}

TEST(SystemDisplay, ScreenChangesReachTheWatcher) {
    testing::X11Session session(/*withWindowManager=*/false);
    ASSERT_FALSE(session.display().empty()) << "Xvfb did not start";
    // Xvfb resets, refusing clients for a moment, whenever its last client leaves.
    const auto keepServer = X11Connection::open(session.display());
    ASSERT_TRUE(keepServer);
    EventLoop loop;
    // No bus at this address: only the displays are watched.
    SystemDisplayWatcher watcher(loop, loop, "unix:path=/nonexistent/bus", session.display());
    std::vector<std::optional<bool>> events;
    // The callback writes to a local list, and the list is filled only as the loop turns, which is
    // why the checks below go through loopUntil.
    watcher.start([&](std::optional<bool> lid) { events.push_back(lid); });

    // Xvfb's screen cannot grow past its initial size: shrink it with the output off.
    testing::Spawned xrandr("/usr/bin/xrandr", {"xrandr", "--output", "screen", "--off", "--fb", "200x150"}, {{"DISPLAY", session.display()}});
    ASSERT_TRUE(xrandr.started());
    EXPECT_EQ(xrandr.wait(), 0) << xrandr.err();
    // Waits for at least one event and not an exact number, as one xrandr run may change more than
    // one thing.
    ASSERT_TRUE(testing::loopUntil(loop, [&] { return !events.empty(); }));
    // An empty value means that the displays changed and nothing is said about the lid.
    EXPECT_EQ(events.front(), std::nullopt);

    watcher.stop();
    // Cleared after the stop, so whatever shows up from here on was delivered too late.
    events.clear();
    // Another size than before, so that the screen really changes and a watcher still listening
    // would have something to report.
    testing::Spawned again("/usr/bin/xrandr", {"xrandr", "--output", "screen", "--off", "--fb", "160x120"}, {{"DISPLAY", session.display()}});
    EXPECT_EQ(again.wait(), 0) << again.err();
    EXPECT_FALSE(testing::loopUntil(loop, [&] { return !events.empty(); }, 1.0)); // nothing comes, however long
}

// Calls the logind mock's own control interface.
bool controlMock(const std::string& address, std::string_view member,
                 const std::function<int(sd_bus_message*)>& append) {
    // Opens a connection of its own for each call and drops it on return. A failed connection and
    // a failed call both come back as false.
    auto connection = bus::Connection::open(bus::Connection::Kind::system, address);
    if (!connection) return false;
    const bus::Target mock{"org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock"};
    return connection->call(mock, member, testing::hangGuardSeconds, append).has_value();
}

bool setLid(const std::string& address, bool closed) {
    // Sends one changed property together with its new value, so the watcher can take the lid's
    // state from the signal. The cast is needed because "b" is read from the variadic arguments as
    // an int.
    return controlMock(address, "UpdateProperties", [closed](sd_bus_message* m) {
        return sd_bus_message_append(m, "sa{sv}", "org.freedesktop.login1.Manager", 1, "LidClosed", "b",
                                      static_cast<int>(closed));
    });
}

// logind's word that the lid changed, without its new value.
bool announceLidChangeWithoutItsValue(testing::PrivateBus& bus) {
    // The signal carries the interface, the properties changed with their values, and the names of
    // those changed without. Here the second part is empty and LidClosed stands in the third. Each
    // part is wrapped in a variant of its own.
    return bus.emitSignal("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Properties",
                          "PropertiesChanged", "sa{sv}as", [](sd_bus_message* m) {
                              int r = sd_bus_message_append(m, "v", "s", "org.freedesktop.login1.Manager");
                              // Each append runs only if the one before succeeded, so the first
                              // error code is the one returned.
                              if (r >= 0) r = sd_bus_message_append(m, "v", "a{sv}", 0);
                              if (r >= 0) r = sd_bus_message_append(m, "v", "as", 1, "LidClosed");
                              return r;
                          });
}

TEST(SystemDisplay, LidChangesFromLogindReachTheWatcher) {
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.startTemplate("logind", "org.freedesktop.login1"));
    // The lid starts open, which makes the first closing below a real change.
    ASSERT_TRUE(controlMock(bus.address(), "AddProperty", [](sd_bus_message* m) {
        return sd_bus_message_append(m, "ssv", "org.freedesktop.login1.Manager", "LidClosed", "b", 0);
    }));

    EventLoop loop;
    // With an empty display name the lid is the only thing to watch, so each event counted below
    // comes from logind.
    SystemDisplayWatcher watcher(loop, loop, bus.address(), /*display=*/"");
    std::vector<std::optional<bool>> events;
    watcher.start([&](std::optional<bool> lid) { events.push_back(lid); });

    ASSERT_TRUE(setLid(bus.address(), true));
    // Waiting for each event before the next change keeps the two apart, so that their order and
    // number can be compared.
    ASSERT_TRUE(testing::loopUntil(loop, [&] { return events.size() == 1; }));
    ASSERT_TRUE(setLid(bus.address(), false));
    ASSERT_TRUE(testing::loopUntil(loop, [&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::optional<bool>>{true, false}));

    // A change announced without its value: the watcher asks for it.
    ASSERT_TRUE(announceLidChangeWithoutItsValue(bus));
    ASSERT_TRUE(testing::loopUntil(loop, [&] { return events.size() == 3; }));
    // The lid was last set to open, and that is what the answer says. The event arrives even
    // though the value is the same as the one before.
    EXPECT_EQ(events.back(), false);

    // Asked of a logind that stops answering for longer than a question once waited: the
    // answer still comes once it answers again.
    const pid_t logind = bus.ownerPid("org.freedesktop.login1");
    // More than a check of the mock: kill with 0 or a negative number would signal a whole group
    // of processes, possibly the test's own.
    ASSERT_GT(logind, 0);
    ASSERT_TRUE(announceLidChangeWithoutItsValue(bus));
    // A stopped process keeps its name on the bus but answers nothing, unlike a killed one, whose
    // name would vanish. The loop does not turn between the announcement and this line, so the
    // watcher's question meets a logind that is already silent.
    ASSERT_EQ(::kill(logind, SIGSTOP), 0);
    bool turned = false;
    // Keeps the loop turning for three seconds while logind is silent, long enough for a short
    // wait for the answer to run out.
    loop.postAfter(3.0, [&] { turned = true; });
    // Kept in a variable and asserted after SIGCONT: an assertion that fails here would leave the
    // function with the mock still frozen.
    const bool loopTurned = testing::loopUntil(loop, [&] { return turned; });
    ASSERT_EQ(::kill(logind, SIGCONT), 0);
    ASSERT_TRUE(loopTurned);
    EXPECT_TRUE(testing::loopUntil(loop, [&] { return events.size() == 4; })) << "the lid's question went unanswered";

    watcher.stop();
    ASSERT_TRUE(setLid(bus.address(), true));
    // The list was not cleared, so it still holds the four earlier events, and a fifth would mean
    // that the watcher kept listening after its stop.
    EXPECT_FALSE(testing::loopUntil(loop, [&] { return events.size() > 4; }, 1.0)); // nothing comes, however long
}

} // namespace
} // namespace velkaro
