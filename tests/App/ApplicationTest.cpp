// The menu-bar application as a process, offscreen, end to end: logind's mock on a private
// system bus, the notification server's on a private session bus, a stand-in Claude Code
// with the hook command, and the locks as `systemd-inhibit --list` shows them.
#include "AppHome.hpp"
#include "Detection/DetectionSettingsStore.hpp"
#include "LogindMock.hpp"
#include "Platform/Defaults.hpp"
#include "Spawn.hpp"
#include "StandInAgent.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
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
    if (list.wait(5) != 0) return {"systemd-inhibit failed: " + list.err()};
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
    EXPECT_TRUE(testing::eventually(held, 3.0)) << joined(listedLocks(system.address())) << app.err();
    ASSERT_TRUE(agent.send("Stop"));
    EXPECT_TRUE(testing::eventually([&] { return blockLocks(system.address()).empty(); }, 5.0))
        << joined(listedLocks(system.address()));

    ASSERT_TRUE(agent.send("UserPromptSubmit"));
    ASSERT_TRUE(testing::eventually(held, 3.0)) << joined(listedLocks(system.address()));
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(3), 0) << app.err();
    EXPECT_TRUE(testing::eventually([&] { return listedLocks(system.address()).empty(); }, 1.0))
        << joined(listedLocks(system.address()));
}

// As in a container: no system bus, no session bus, no display.
TEST_F(ApplicationTest, WithoutASystemBusItSaysOnceThatItCannotHoldAndKeepsRunning) {
    auto headless = environment("unix:path=/nonexistent/system_bus_socket", "unix:path=/nonexistent/session_bus");
    std::erase_if(headless, [](const auto& entry) { return entry.first == "QT_QPA_PLATFORM"; });
    headless.insert(headless.end(), {{"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", ""}});
    testing::Spawned app(testing::velkaroExecutable(), {"Velkaro"}, headless);
    ASSERT_TRUE(app.started());
    EXPECT_FALSE(app.wait(3)) << "it ended: " << app.err();
    const std::string err = app.err();
    const std::string line = "agent zumbrel cannot keep this machine awake: the system bus cannot be reached (";
    const auto first = err.find(line);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(line, first + 1), std::string::npos) << err;
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(3), 0) << app.err();
}

} // namespace
} // namespace velkaro
