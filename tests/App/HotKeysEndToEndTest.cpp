// The application as a process with its global hot keys on a private X server: xdotool
// presses the default shortcuts and the user defaults show what they did.
#include "AppHome.hpp"
#include "Platform/Clocks.hpp"
#include "Platform/Defaults.hpp"
#include "Platform/X11Connection.hpp"
#include "Shortcut/SystemKeyLayout.hpp"
#include "Spawn.hpp"
#include "Support/Eventually.hpp"
#include "Support/TempDir.hpp"
#include "Support/X11Session.hpp"

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkaro {
namespace {

constexpr std::uint16_t ctrlAltSuper = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

class HotKeysEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(x11_.display().empty()) << "Xvfb did not start";
        // Keeps the server from resetting between the programs that come and go.
        keyboard_ = X11Connection::open(x11_.display());
        ASSERT_TRUE(keyboard_);
        testing::prepareApplicationHome(home_.path());
    }

    // The application with a temporary home, no bus to reach and the private X server, once
    // its shortcut for the pause has paused it (pressed until it does).
    std::unique_ptr<testing::Spawned> start() {
        const std::string none = "unix:path=" + (home_ / "no-bus").string();
        auto app = std::make_unique<testing::Spawned>(
            testing::velkaroExecutable(), std::vector<std::string>{"Velkaro"},
            std::vector<std::pair<std::string, std::string>>{
                {"HOME", home_.path().string()},
                {"XDG_CONFIG_HOME", (home_ / "config").string()},
                {"XDG_DATA_HOME", (home_ / "data").string()},
                {"XDG_RUNTIME_DIR", (home_ / "runtime").string()},
                {"DBUS_SYSTEM_BUS_ADDRESS", none},
                {"DBUS_SESSION_BUS_ADDRESS", none},
                {"QT_QPA_PLATFORM", "offscreen"}, // the hot keys need no window of Qt's
                {"DISPLAY", x11_.display()},
                {"WAYLAND_DISPLAY", ""},
            });
        const bool paused = testing::eventually([&] {
            xdotool("ctrl+alt+super+p");
            return testing::eventually([&] { return pauseLeft().has_value(); }, 0.5);
        });
        EXPECT_TRUE(paused) << app->err();
        return app;
    }

    // The server's keycode of an XKB key name.
    std::uint8_t key(const char* name) {
        const auto map = KeyboardMap::read(*keyboard_);
        return map ? static_cast<std::uint8_t>(xkb_keymap_key_by_name(map->raw(), name)) : 0;
    }

    // Grabs the key for the test's own connection, as another program would; whether the
    // server granted it.
    bool grab(std::uint8_t keyCode, std::uint16_t modifiers) {
        xcb_connection_t* raw = keyboard_->raw();
        xcb_generic_error_t* error = xcb_request_check(
            raw, xcb_grab_key_checked(raw, /*owner_events=*/0, keyboard_->root(), modifiers, keyCode,
                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return error == nullptr;
    }

    void xdotool(const std::string& keys) {
        testing::Spawned run("/usr/bin/xdotool", {"xdotool", "key", keys}, {{"DISPLAY", x11_.display()}});
        ASSERT_EQ(run.wait(), 0) << run.err();
    }

    [[nodiscard]] FileDefaults stored() const { return FileDefaults(home_ / "config", "com.velkaro.app"); }

    // Seconds from now to the stored end of the pause; none without one.
    [[nodiscard]] std::optional<double> pauseLeft() const {
        const auto until = stored().date("StateAggregator.pausedUntil");
        if (!until) return std::nullopt;
        return *until - SystemClocks::shared().wallNow();
    }

    // A pause stored by a press after `pressedFrom` (a wall time) ends an hour after that
    // press: between an hour after `pressedFrom` and an hour after it is seen, however long
    // the press took to arrive.
    ::testing::AssertionResult pausedForAnHour(Date pressedFrom) const {
        if (!testing::eventually([&] { return pauseLeft().has_value(); }))
            return ::testing::AssertionFailure() << "no pause stored";
        const Date seen = SystemClocks::shared().wallNow();
        const auto until = stored().date("StateAggregator.pausedUntil");
        if (!until) return ::testing::AssertionFailure() << "the pause ended";
        if (*until < pressedFrom + 3600 - 1 || *until > seen + 3600 + 1)
            return ::testing::AssertionFailure() << *until - pressedFrom << " s after the first press, "
                                                 << *until - seen << " s after it was seen";
        return ::testing::AssertionSuccess();
    }

    testing::X11Session x11_{/*withWindowManager=*/false};
    std::unique_ptr<X11Connection> keyboard_;
    testing::TempDir home_;
};

TEST_F(HotKeysEndToEndTest, TheDefaultShortcutsPauseAndSwitchTheRunningApplication) {
    const Date started = SystemClocks::shared().wallNow();
    const auto app = start();
    EXPECT_TRUE(pausedForAnHour(started));
    const auto enabled = [&] { return stored().boolean("StateAggregator.enabled"); };

    xdotool("ctrl+alt+super+c");
    EXPECT_TRUE(testing::eventually([&] { return !pauseLeft(); })) << "the switch's shortcut ends a pause first";
    EXPECT_NE(enabled(), false);
    xdotool("ctrl+alt+super+c");
    EXPECT_TRUE(testing::eventually([&] { return enabled() == false; })) << app->err();
    xdotool("ctrl+alt+super+c");
    EXPECT_TRUE(testing::eventually([&] { return enabled() == true; }));

    xdotool("Num_Lock");
    const Date pressed = SystemClocks::shared().wallNow();
    xdotool("ctrl+alt+super+p");
    EXPECT_TRUE(pausedForAnHour(pressed)) << "with Num Lock on";
}

TEST_F(HotKeysEndToEndTest, KeysAnotherProgramHoldsChangeNothing) {
    ASSERT_TRUE(grab(key("AB03"), ctrlAltSuper));
    const auto app = start();
    xdotool("ctrl+alt+super+c");
    EXPECT_FALSE(testing::eventually([&] { return !pauseLeft(); }, 1.0)) << "the pause goes on";
    EXPECT_FALSE(stored().boolean("StateAggregator.enabled").has_value());
}

} // namespace
} // namespace velkaro
