// The menu-bar application as a process, offscreen, end to end: logind's mock on a private
// system bus, the notification server's on a private session bus, a stand-in Claude Code
// with the hook command, and the locks as `systemd-inhibit --list` shows them.
#include "AppHome.hpp"
#include "Detection/DetectionSettingsStore.hpp"
#include "LogindMock.hpp"
#include "Platform/Bus.hpp"
#include "Platform/Defaults.hpp"
#include "Platform/DesktopEntry.hpp"
#include "Platform/LogindInhibitors.hpp"
#include "Spawn.hpp"
#include "StandInAgent.hpp"
#include "UI/TrayPresenter.hpp"
#include "Support/Desktop.hpp"
#include "Support/PolkitMock.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/TempDir.hpp"
#include "Support/X11Session.hpp"
#include "Support/ListeningSocket.hpp"

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velkaro {
namespace {

using testing::PrivateBus;

// The lines of `systemd-inhibit --list` on the bus at `address` that are this
// application's, with runs of blanks made one: "… idle agent zumbrel: … block", and the
// delay lock it keeps while running so that it hears of a sleep first.
std::vector<std::string> listedLocks(const std::string& address) {
    testing::Spawned list("/usr/bin/systemd-inhibit", {"systemd-inhibit", "--list", "--no-pager", "--no-legend"},
                          {{"DBUS_SYSTEM_BUS_ADDRESS", address}});
    if (list.wait() != 0) return {"systemd-inhibit failed: " + list.err()};
    std::vector<std::string> locks;
    std::istringstream lines(list.out());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word;
        std::string joined;
        while (words >> word)
            joined += (joined.empty() ? "" : " ") + word;
        if (joined.starts_with("agent zumbrel ")) locks.push_back(joined);
    }
    std::sort(locks.begin(), locks.end());
    return locks;
}

std::vector<std::string> blockLocks(const std::string& address) {
    auto locks = listedLocks(address);
    std::erase_if(locks, [](const std::string& lock) { return !lock.ends_with(" block"); }); // the sleep delay
    return locks;
}

bool holds(const std::vector<std::string>& locks, std::string_view what) {
    const std::string tail = " " + std::string(what) + " agent zumbrel: Claude Code is working block";
    return std::count_if(locks.begin(), locks.end(), [&](const std::string& l) { return l.ends_with(tail); }) == 1;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

class ApplicationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(home_ / "hooks");
        testing::prepareApplicationHome(home_.path());
        FileDefaults defaults(home_ / "config", "com.velkaro.app");
        DetectionSettings settings;
        settings.releaseAfterState = 2; // the turn's hold ends 2 s after the agent stops
        DetectionSettingsStore::save(settings, defaults);
    }

    std::vector<std::pair<std::string, std::string>> environment(const std::string& systemBus,
                                                                 const std::string& sessionBus) const {
        return {
            {"HOME", home_.path().string()},
            {"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"XDG_DATA_HOME", (home_ / "data").string()},
            {"XDG_RUNTIME_DIR", (home_ / "runtime").string()},
            {"VELKARO_HOOKS_DIR", (home_ / "hooks").string()},
            {"DBUS_SYSTEM_BUS_ADDRESS", systemBus},
            {"DBUS_SESSION_BUS_ADDRESS", sessionBus},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"DISPLAY", ""},
        };
    }

    // On the X display `display` with no system bus: the settings window and the tray.
    std::vector<std::pair<std::string, std::string>> onDisplay(const std::string& sessionBus,
                                                               const std::string& display) const {
        auto env = environment("unix:path=/nonexistent/system_bus_socket", sessionBus);
        std::erase_if(env, [](const auto& set) { return set.first == "QT_QPA_PLATFORM" || set.first == "DISPLAY"; });
        env.insert(env.end(), {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}});
        return env;
    }

    testing::TempDir home_;
};

TEST_F(ApplicationTest, AClaudeTurnHoldsTheMachineAwakeUntilItEndsOrTheApplicationIsTerminated) {
    PrivateBus system;
    ASSERT_TRUE(testing::startLogind(system)) << "the logind mock did not start";
    PrivateBus session;
    ASSERT_TRUE(session.startTemplate("notification_daemon", "org.freedesktop.Notifications", "{}",
                                      PrivateBus::Role::session));
    const auto env = environment(system.address(), session.address());
    testing::Spawned app(testing::velkaroExecutable(), {"Velkaro"}, env);
    ASSERT_TRUE(app.started());
    testing::StandInClaude agent(home_.path(), VELKARO_HOOK_COMMAND, env);
    ASSERT_TRUE(agent.started());
    const auto held = [&] {
        const auto locks = blockLocks(system.address());
        return locks.size() == 2 && holds(locks, "idle") && holds(locks, "sleep");
    };

    ASSERT_TRUE(agent.send("UserPromptSubmit"));
    EXPECT_TRUE(testing::eventually(held)) << joined(listedLocks(system.address())) << app.err();
    ASSERT_TRUE(agent.send("Stop"));
    EXPECT_TRUE(testing::eventually([&] { return blockLocks(system.address()).empty(); }))
        << joined(listedLocks(system.address()));

    ASSERT_TRUE(agent.send("UserPromptSubmit"));
    ASSERT_TRUE(testing::eventually(held)) << joined(listedLocks(system.address()));
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0) << app.err();
    EXPECT_TRUE(testing::eventually([&] { return listedLocks(system.address()).empty(); }))
        << joined(listedLocks(system.address()));
}

// The application in a mount namespace of its own, where folders of the test cover places
// of the system (`covers`: folder, place), so that it finds a backlight under /sys/class,
// the helper's socket in /run and the install folder in /opt. Nothing without root and
// mount namespaces.
std::unique_ptr<testing::Spawned> startCovering(const std::vector<std::pair<std::filesystem::path, std::string>>& covers,
                                                const std::vector<std::pair<std::string, std::string>>& environment) {
    if (::getuid() != 0) return nullptr;
    testing::Spawned probe("/usr/bin/unshare", {"unshare", "--mount", "--propagation", "private", "true"});
    if (probe.wait() != 0) return nullptr;
    std::string script = "set -e\n";
    std::vector<std::string> folders;
    for (const auto& [folder, place] : covers) {
        folders.push_back(folder.string());
        script += "mount --bind \"$" + std::to_string(folders.size()) + "\" " + place + "\n";
    }
    script += "shift " + std::to_string(folders.size()) + "\nexec \"$@\"\n";
    std::vector<std::string> arguments{"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh"};
    arguments.insert(arguments.end(), folders.begin(), folders.end());
    arguments.push_back(testing::velkaroExecutable().string());
    return std::make_unique<testing::Spawned>("/usr/bin/unshare", arguments, environment);
}

// A laptop's displays as /sys/class shows them: the built-in panel, whose backlight is at 60
// of 100 (actual_brightness follows brightness), and an external monitor beside it.
void writeDisplays(const testing::TempDir& sysClass) {
    for (const std::string connector : {"card0-eDP-1", "card0-HDMI-A-1"}) {
        sysClass.write("drm/" + connector + "/status", "connected\n");
        sysClass.write("drm/" + connector + "/enabled", "enabled\n");
        sysClass.write("drm/" + connector + "/dpms", "On\n");
    }
    const std::string backlight = "drm/card0-eDP-1/intel_backlight/";
    sysClass.write(backlight + "type", "raw\n");
    sysClass.write(backlight + "max_brightness", "100\n");
    sysClass.write(backlight + "brightness", "60\n");
    std::filesystem::create_symlink("brightness", sysClass / (backlight + "actual_brightness"));
    std::filesystem::create_directories(sysClass / "backlight");
    std::filesystem::create_directory_symlink("../" + backlight, sysClass / "backlight/intel_backlight");
}

// Everything `systemd-inhibit --list` prints for the bus at `address`.
std::string inhibitorList(const std::string& address) {
    testing::Spawned list("/usr/bin/systemd-inhibit", {"systemd-inhibit", "--list", "--no-pager"},
                          {{"DBUS_SYSTEM_BUS_ADDRESS", address}});
    if (list.wait() != 0) return "systemd-inhibit failed: " + list.err();
    return list.out();
}

bool callMock(const std::string& address, const bus::Target& target, const char* method,
              const std::function<int(sd_bus_message*)>& append) {
    auto connection = bus::Connection::open(bus::Connection::Kind::system, address);
    return connection && connection->call(target, method, testing::hangGuardSeconds, append).has_value();
}

bool closeLid(const std::string& address) {
    return callMock(address, {"org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock"},
                    "AddProperty", [](sd_bus_message* m) {
                        return sd_bus_message_append(m, "ssv", "org.freedesktop.login1.Manager", "LidClosed", "b", 1);
                    });
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A session's end (SIGTERM, then SIGHUP), Ctrl-C and kill all end the application in order:
// the locks are let go and the built-in display, dimmed under the closed lid beside an
// external monitor, is as bright as before.
TEST_F(ApplicationTest, EachEndingSignalLetsGoAndPutsTheBrightnessBack) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        PrivateBus system;
        ASSERT_TRUE(testing::startLogind(system)) << "the logind mock did not start";
        ASSERT_TRUE(closeLid(system.address()));
        PrivateBus session;
        ASSERT_TRUE(session.startTemplate("notification_daemon", "org.freedesktop.Notifications", "{}",
                                          PrivateBus::Role::session));
        testing::TempDir sysClass;
        writeDisplays(sysClass);
        const auto env = environment(system.address(), session.address());
        auto app = startCovering({{sysClass.path(), "/sys/class"}}, env);
        if (!app) GTEST_SKIP() << "needs root and mount namespaces";
        ASSERT_TRUE(app->started());
        testing::TempDir agentFolder;
        testing::StandInClaude agent(agentFolder.path(), VELKARO_HOOK_COMMAND, env);
        ASSERT_TRUE(agent.started());

        ASSERT_TRUE(agent.send("UserPromptSubmit"));
        ASSERT_TRUE(testing::eventually([&] { return !blockLocks(system.address()).empty(); }))
            << joined(listedLocks(system.address())) << app->err();
        const auto brightness = [&] { return sysClass.read("drm/card0-eDP-1/intel_backlight/brightness"); };
        ASSERT_TRUE(testing::eventually([&] { return brightness() == "0\n"; })) << brightness() << app->err();

        app->signal(signal);
        EXPECT_EQ(app->wait(), 0) << app->err();
        EXPECT_TRUE(testing::eventually([&] {
            return inhibitorList(system.address()).find("No inhibitors.") != std::string::npos;
        })) << inhibitorList(system.address());
        EXPECT_EQ(brightness(), "60\n");
    }
}

// The helper stops answering (SIGSTOP) while the flag is set: SIGTERM asks it once to clear
// the flag, waits 2 s for the answer and ends with status 0.
TEST_F(ApplicationTest, AFrozenHelperIsAskedOnceAndWaitedForOnce) {
    PrivateBus system;
    ASSERT_TRUE(testing::startLogind(system)) << "the logind mock did not start";
    ASSERT_TRUE(testing::allowLidSwitchFor(system, ::getuid())) << "the polkit mock did not start";
    ASSERT_TRUE(system.startTemplate("systemd", "org.freedesktop.systemd1"));
    const bus::Target systemd{"org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                              "org.freedesktop.systemd1.Manager"};
    const char* units[] = {"com.velkaro.app.helper.socket", "com.velkaro.app.helper.service"};
    for (const char* unit : units)
        ASSERT_TRUE(callMock(system.address(), {systemd.destination, systemd.path, "org.freedesktop.DBus.Mock"},
                             "AddMockUnit", [unit](sd_bus_message* m) { return sd_bus_message_append(m, "s", unit); }));
    ASSERT_TRUE(system.addMethod(systemd.destination, systemd.path, systemd.interface, "GetUnitFileState", "s", "s",
                                 "ret = 'enabled'\n"));
    ASSERT_TRUE(callMock(system.address(), systemd, "StartUnit", [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "ss", units[0], "replace");
    }));
    PrivateBus session;
    ASSERT_TRUE(session.startTemplate("notification_daemon", "org.freedesktop.Notifications", "{}",
                                      PrivateBus::Role::session));

    testing::TempDir places;
    for (const char* unit : units)
        places.write(std::string("opt/agent-zumbrel/lib/systemd/system/") + unit, "[Unit]\n");
    std::filesystem::create_directories(places / "run");
    std::filesystem::create_directories(places / "state");
    const auto socket = places / "run/com.velkaro.app.helper.sock";
    testing::Spawned helper(VELKARO_HELPER,
                            {"VelkaroHelper", "--socket", socket.string(), "--state-folder", (places / "state").string(),
                             "--accepted-executable", testing::velkaroExecutable().string()},
                            {{"DBUS_SYSTEM_BUS_ADDRESS", system.address()}});
    ASSERT_TRUE(testing::eventually([&] { return testing::listeningAt(socket); })) << helper.err();

    const auto env = environment(system.address(), session.address());
    auto app = startCovering({{places / "run", "/run"}, {places / "opt", "/opt"}}, env);
    if (!app) GTEST_SKIP() << "needs root and mount namespaces";
    ASSERT_TRUE(app->started());
    testing::StandInClaude agent(home_.path(), VELKARO_HOOK_COMMAND, env);
    ASSERT_TRUE(agent.started());
    ASSERT_TRUE(agent.send("UserPromptSubmit"));
    const auto flagSet = [&] {
        const auto locks = testing::listInhibitors(system.address());
        return locks && std::any_of(locks->begin(), locks->end(), [](const Inhibitor& lock) {
                   return lock.what.find("handle-lid-switch") != std::string::npos;
               });
    };
    ASSERT_TRUE(testing::eventually(flagSet)) << app->err() << helper.err();

    helper.signal(SIGSTOP);
    app->signal(SIGTERM);
    const auto status = app->wait(); // ends while the helper stays frozen: the wait is bounded
    helper.signal(SIGCONT);
    EXPECT_EQ(status, 0) << app->err();
    EXPECT_EQ(occurrences(app->err(), "sending SleepDisabled false to the helper: quit"), 1u)
        << "asked once, not once per shut-down: " << app->err();
}

// As in a container: no system bus, no session bus, no display.
TEST_F(ApplicationTest, WithoutASystemBusItSaysOnceThatItCannotHoldAndKeepsRunning) {
    auto headless = environment("unix:path=/nonexistent/system_bus_socket", "unix:path=/nonexistent/session_bus");
    std::erase_if(headless, [](const auto& entry) { return entry.first == "QT_QPA_PLATFORM"; });
    headless.insert(headless.end(), {{"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", ""}});
    testing::Spawned app(testing::velkaroExecutable(), {"Velkaro"}, headless);
    ASSERT_TRUE(app.started());
    const std::string line = "agent zumbrel cannot keep this machine awake: the system bus cannot be reached (";
    ASSERT_TRUE(testing::eventually([&] { return app.err().find(line) != std::string::npos; })) << app.err();
    // It goes on: its running loop takes the answer to its question for the notification
    // settings (none, without a session bus) and says so.
    const std::string later = "Notices: authorization denied";
    EXPECT_TRUE(testing::eventually([&] {
        return app.err().find(later, app.err().find(line)) != std::string::npos;
    })) << "it ended: "
        << app.err();
    // Said once it holds the ending signals: SIGTERM now runs the shut-down.
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0) << app.err();
    EXPECT_EQ(occurrences(app.err(), line), 1u) << app.err();
}

// What the bus at `address` says of `name`: whether someone owns it.
bool nameOwned(const std::string& address, const char* name) {
    auto connection = bus::Connection::open(bus::Connection::Kind::user, address);
    if (!connection) return false;
    auto reply = connection->call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"},
                                  "NameHasOwner", testing::hangGuardSeconds,
                                  [name](sd_bus_message* m) { return sd_bus_message_append(m, "s", name); });
    int owned = 0;
    return reply && sd_bus_message_read(reply->get(), "b", &owned) > 0 && owned != 0;
}

// The output of a program run to its end on `display`; empty when it failed.
std::string output(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& display) {
    testing::Spawned run(program, arguments, {{"DISPLAY", display}});
    return run.wait() == 0 ? run.out() : std::string();
}

// A second start shows the running copy's settings window. Task bars and window switchers
// find the desktop entry of a window by its class: the settings window's class (as `xprop
// WM_CLASS` reads it) is the entry's StartupWMClass.
TEST_F(ApplicationTest, ASecondStartShowsTheSettingsWindowWhoseClassIsTheDesktopEntrysStartupWMClass) {
    const auto entry =
        testing::readFile(std::string(VELKARO_BINARY_DIR) + "/share/applications/com.velkaro.app.desktop");
    const auto wmClass = DesktopEntry::parse(entry).value("StartupWMClass");
    ASSERT_TRUE(wmClass) << entry;

    testing::X11Session x11(/*withWindowManager=*/false, "1024x768x24");
    ASSERT_FALSE(x11.display().empty()) << "Xvfb did not start";
    PrivateBus session; // where a second start asks the running copy to show its settings
    ASSERT_FALSE(session.address().empty());
    const auto env = onDisplay(session.address(), x11.display());
    testing::Spawned app(testing::velkaroExecutable(), {"Velkaro"}, env);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(testing::eventually([&] { return nameOwned(session.address(), "com.velkaro.app"); }))
        << app.err();
    // A second start hands over: it asks the running copy to show its settings, says so and
    // exits 0, whether or not the answer came within its own limit.
    testing::Spawned again(testing::velkaroExecutable(), {"Velkaro"}, env);
    ASSERT_TRUE(again.started());
    EXPECT_EQ(again.wait(), 0) << again.err();
    EXPECT_NE(again.err().find("agent zumbrel is already running.\n"), std::string::npos) << again.err();

    std::string window; // the settings window, titled by its first tab
    ASSERT_TRUE(testing::eventually([&] {
        window = output("/usr/bin/xdotool", {"xdotool", "search", "--name", "^General$"}, x11.display());
        return !window.empty();
    })) << app.err();
    window = window.substr(0, window.find('\n'));
    const std::string property =
        output("/usr/bin/xprop", {"xprop", "-id", window, "WM_CLASS"}, x11.display());
    EXPECT_EQ(property, "WM_CLASS(STRING) = \"" + *wmClass + "\", \"" + *wmClass + "\"\n")
        << "the instance and the class";
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0) << app.err();
}

// The ids of the viewable windows of `display` that `xdotool search` finds by `what` ("--name"
// or "--class") matching `pattern`.
std::vector<std::string> viewable(const std::string& display, const std::string& what, const std::string& pattern) {
    std::istringstream lines(
        output("/usr/bin/xdotool", {"xdotool", "search", "--onlyvisible", what, pattern}, display));
    std::vector<std::string> ids;
    for (std::string id; std::getline(lines, id);) ids.push_back(id);
    return ids;
}

// The application answers its user whichever way its settings window goes, five times in a
// row each: closed by Alt+F4 sent with `xdotool key --window` (the window manager's key), by
// the window manager's close (`wmctrl -c`), destroyed by another client (`xdotool
// windowclose`), unmapped by another client (`xdotool windowunmap`, after which the window
// manager no longer manages it and the toolkit still takes it for shown), minimised, or hidden with the rest by "show desktop" (`wmctrl -k on`, as
// Super+D asks), which the window manager ends for a window only when asked as a task bar
// asks; after each a click on the tray icon opens the panel and a second start shows the
// settings again. A panel the window manager minimised comes back with one click, five
// times in a row.
TEST_F(ApplicationTest, WhicheverWayTheSettingsWindowGoesTheTrayIconAndASecondStartStillAnswer) {
    FileDefaults(home_ / "config", "com.velkaro.app").setBool("Onboarding.completed", true); // no setup window
    testing::X11Session x11(/*withWindowManager=*/false, "1024x768x24");
    ASSERT_FALSE(x11.display().empty()) << "Xvfb did not start";
    const std::string& display = x11.display();
    // openbox: Alt+F4 closes the focused window.
    const testing::Desktop desktop({.display = display,
                                    .environment = {{"HOME", home_.path().string()},
                                                    {"XDG_CONFIG_HOME", (home_ / "config").string()}}});
    ASSERT_TRUE(desktop.ready()) << desktop.failure();
    PrivateBus session; // where a second start asks the running copy to show its settings
    ASSERT_FALSE(session.address().empty());
    const auto env = onDisplay(session.address(), display);
    testing::Spawned app(testing::velkaroExecutable(), {"Velkaro"}, env);
    ASSERT_TRUE(app.started());

    // The application's viewable windows; the icon, once the tray shows it, is the only one
    // while neither the settings nor the panel are open.
    const auto shown = [&] { return viewable(display, "--class", "^Velkaro$"); };
    std::vector<std::string> icons;
    ASSERT_TRUE(testing::eventually([&] { return (icons = shown()).size() == 1; }))
        << app.err() << desktop.described();
    const std::string icon = icons.front();
    std::map<std::string, int> size;
    std::istringstream shell(output("/usr/bin/xdotool", {"xdotool", "getwindowgeometry", "--shell", icon}, display));
    for (std::string line; std::getline(shell, line);)
        if (const auto equals = line.find('='); equals != std::string::npos)
            size[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
    const auto xdotool = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "xdotool");
        return output("/usr/bin/xdotool", arguments, display);
    };
    // The window that has the keyboard, the one keys without a window go to.
    const auto focusIs = [&](const std::string& window) { return xdotool({"getwindowfocus"}) == window + "\n"; };

    struct Way {
        const char* name;
        std::function<void(const std::string& window)> close;
    };
    const Way ways[] = {
        {"Alt+F4 sent to the window",
         [&](const std::string& window) {
             xdotool({"key", "--window", window, "alt+F4"});
             // xdotool presses through the server to the focused window, and sends the releases
             // to the window, which is gone by then: the keys stay down and repeat. A keyboard
             // lets them go.
             xdotool({"keyup", "alt", "F4"});
         }},
        {"the window manager's close",
         [&](const std::string& window) { output("/usr/bin/wmctrl", {"wmctrl", "-i", "-c", window}, display); }},
        {"destroyed by another client", [&](const std::string& window) { xdotool({"windowclose", window}); }},
        {"unmapped by another client", [&](const std::string& window) { xdotool({"windowunmap", window}); }},
        {"minimised", [&](const std::string& window) { xdotool({"windowminimize", window}); }},
        {"the desktop shown",
         [&](const std::string& /*window*/) { output("/usr/bin/wmctrl", {"wmctrl", "-k", "on"}, display); }},
    };
    // At the middle of the icon where the tray has it now: the tray centres itself on its
    // edge whenever its width changes.
    const auto clickTheIcon = [&] {
        xdotool({"mousemove", "--window", icon, std::to_string(size["WIDTH"] / 2), std::to_string(size["HEIGHT"] / 2),
                 "click", "1"});
    };
    // The panel, once a click opened it and it holds the keyboard.
    const auto openedPanel = [&]() -> std::optional<std::string> {
        std::vector<std::string> open;
        if (!testing::eventually([&] { return (open = shown()).size() == 2; })) return std::nullopt;
        const std::string panel = open.front() == icon ? open.back() : open.front();
        if (!testing::eventually([&] { return focusIs(panel); })) return std::nullopt;
        return panel;
    };
    // What the screen shows of the application, for a failure's message.
    const auto described = [&] {
        std::string text = "focus: " + xdotool({"getwindowfocus", "getwindowname"});
        for (const std::string& window : shown()) text += "shown: " + window + " " + xdotool({"getwindowname", window});
        return text + app.err();
    };
    for (const Way& way : ways) {
        for (int round = 1; round <= 5; ++round) {
            SCOPED_TRACE(std::string(way.name) + ", round " + std::to_string(round));
            testing::Spawned again(testing::velkaroExecutable(), {"Velkaro"}, env);
            ASSERT_EQ(again.wait(), 0) << again.err();
            std::vector<std::string> settings;
            ASSERT_TRUE(testing::eventually([&] { return (settings = viewable(display, "--name", "^General$")).size() == 1; }))
                << "a second start showed no settings\n" << app.err();
            // The window manager's key reaches the window that has the focus.
            ASSERT_TRUE(testing::eventually([&] { return focusIs(settings.front()); }));
            way.close(settings.front());
            ASSERT_TRUE(testing::eventually([&] { return viewable(display, "--name", "^General$").empty(); }));

            clickTheIcon();
            ASSERT_TRUE(openedPanel()) << "a click on the icon opened no panel that holds the keyboard\n" << described();
            xdotool({"key", "Escape"});
            ASSERT_TRUE(testing::eventually([&] { return shown().size() == 1; }));
        }
    }
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE("the panel minimised, round " + std::to_string(round));
        clickTheIcon();
        const auto panel = openedPanel();
        ASSERT_TRUE(panel) << described();
        xdotool({"windowminimize", *panel});
        // The application closes a minimised panel: the window manager then no longer manages
        // it. A click less than `reopenGuard` after a close that its losing activation made would
        // be taken for the click that closed it; the user's next click comes later. The guard's
        // end is nothing the application shows, but the close it counts from came before the
        // window manager let the panel go, which is seen here: a click `reopenGuard` after that
        // comes after the guard, however late a busy machine runs either side.
        ASSERT_TRUE(testing::eventually([&] {
            return shown().size() == 1 &&
                   output("/usr/bin/xprop", {"xprop", "-id", *panel, "WM_STATE"}, display).find("not found") !=
                       std::string::npos;
        }));
        std::this_thread::sleep_for(std::chrono::duration<double>(TrayPresenter::reopenGuard));
        clickTheIcon();
        ASSERT_TRUE(openedPanel()) << "one click did not bring the minimised panel back\n" << described();
        xdotool({"key", "Escape"});
        ASSERT_TRUE(testing::eventually([&] { return shown().size() == 1; }));
    }
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0) << app.err();
}

// Without a window manager, a settings window that another client unmapped (`xdotool
// windowunmap`) is shown again, with the keyboard, by a second start, five times in a row: the
// toolkit still takes it for shown, and no window manager is there to map it.
TEST_F(ApplicationTest, ASecondStartShowsTheSettingsWindowAnotherClientUnmappedWithNoWindowManager) {
    FileDefaults(home_ / "config", "com.velkaro.app").setBool("Onboarding.completed", true); // no setup window
    testing::X11Session x11(/*withWindowManager=*/false, "1024x768x24");
    ASSERT_FALSE(x11.display().empty()) << "Xvfb did not start";
    const std::string& display = x11.display();
    PrivateBus session; // where a second start asks the running copy to show its settings
    ASSERT_FALSE(session.address().empty());
    const auto env = onDisplay(session.address(), display);
    testing::Spawned app(testing::velkaroExecutable(), {"Velkaro"}, env);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(testing::eventually([&] { return nameOwned(session.address(), "com.velkaro.app"); })) << app.err();
    const auto xdotool = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "xdotool");
        return output("/usr/bin/xdotool", arguments, display);
    };
    const auto secondStart = [&] {
        testing::Spawned again(testing::velkaroExecutable(), {"Velkaro"}, env);
        return again.wait() == 0;
    };
    ASSERT_TRUE(secondStart());
    std::vector<std::string> settings;
    ASSERT_TRUE(testing::eventually([&] { return (settings = viewable(display, "--name", "^General$")).size() == 1; }))
        << app.err();
    const std::string window = settings.front();
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        xdotool({"windowunmap", window});
        ASSERT_TRUE(testing::eventually([&] { return viewable(display, "--name", "^General$").empty(); }));
        ASSERT_TRUE(secondStart());
        ASSERT_TRUE(testing::eventually([&] { return viewable(display, "--name", "^General$") == settings; }))
            << "a second start did not show the settings again: "
            << output("/usr/bin/xwininfo", {"xwininfo", "-id", window}, display) << app.err();
        ASSERT_TRUE(testing::eventually([&] { return xdotool({"getwindowfocus"}) == window + "\n"; }))
            << "the keyboard is with " << xdotool({"getwindowfocus", "getwindowname"});
    }
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0) << app.err();
}

} // namespace
} // namespace velkaro
