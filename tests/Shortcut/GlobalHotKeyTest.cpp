// Global hot keys on a private X server: xdotool sends key events through XTEST, which
// passive grabs see as they see a keyboard's.
#include "Shortcut/GlobalHotKey.hpp"

#include "Platform/EventLoop.hpp"
#include "Platform/Log.hpp"
#include "Platform/UniqueFd.hpp"
#include "Platform/X11Connection.hpp"
#include "Shortcut/SystemKeyLayout.hpp"
#include "Support/LoopUntil.hpp"
#include "Support/X11Session.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace velkaro {
namespace {

using Mods = Shortcut::Modifiers;

constexpr std::int64_t ctrlOptCmd = Mods::control | Mods::option | Mods::command;
const Shortcut toggleC{8, Mods{ctrlOptCmd}, "C"};
const Shortcut pauseP{35, Mods{ctrlOptCmd}, "P"};
const Shortcut toggleK{40, Mods{ctrlOptCmd}, "K"};

// Control, Mod1 (Alt) and Mod4 (Super) on the server's standard map.
constexpr std::uint16_t ctrlAltSuper = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
constexpr std::uint16_t numLock = XCB_MOD_MASK_2;

// A private X server with a connection of the test's own, which keeps the server from
// resetting (Xvfb does whenever its last client leaves, lock states included) and plays
// the other clients.
class GlobalHotKeyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(session_.display().empty()) << "Xvfb did not start";
        keyboard_ = X11Connection::open(session_.display());
        ASSERT_TRUE(keyboard_);
    }

    [[nodiscard]] const std::string& display() const { return session_.display(); }

    // The server's keycode of an XKB key name.
    std::uint8_t serverKey(const char* name) {
        const auto map = KeyboardMap::read(*keyboard_);
        EXPECT_TRUE(map);
        return map ? static_cast<std::uint8_t>(xkb_keymap_key_by_name(map->raw(), name)) : 0;
    }

    // Runs xdotool with `arguments` on the display.
    void xdotool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "xdotool");
        testing::Spawned run("/usr/bin/xdotool", arguments, {{"DISPLAY", display()}});
        ASSERT_EQ(run.wait(), 0) << run.err();
    }

    // Presses the keys and lets the loop take what arrives: the count reached `expected`
    // and stayed there.
    ::testing::AssertionResult pressRuns(const std::string& keys, const int& count, int expected) {
        xdotool({"key", keys});
        testing::loopUntil(loop_, [&] { return count >= expected; });
        testing::loopUntil(loop_, [&] { return count > expected; }, 0.2); // a further run would show
        if (count == expected) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << keys << " ran " << count << " times, not " << expected;
    }

    // A further client that grabs the key; null when the server refused it.
    std::unique_ptr<X11Connection> grabbedByAnother(std::uint8_t key, std::uint16_t modifiers) {
        auto other = X11Connection::open(display());
        if (!other) return nullptr;
        xcb_generic_error_t* error = xcb_request_check(
            other->raw(), xcb_grab_key_checked(other->raw(), /*owner_events=*/0, other->root(), modifiers, key,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const bool refused = error != nullptr;
        std::free(error);
        if (refused) return nullptr;
        return other;
    }

    testing::X11Session session_{/*withWindowManager=*/false};
    std::unique_ptr<X11Connection> keyboard_;
    EventLoop loop_;
};

TEST_F(GlobalHotKeyTest, APressRunsItsActionOnceWhateverTheLocks) {
    GlobalHotKey hotKeys(loop_, display());
    int toggles = 0;
    int pauses = 0;
    bool onLoop = true;
    ASSERT_TRUE(hotKeys.registerHotKey(toggleC, ShortcutAction::toggle, [&] {
        ++toggles;
        onLoop = onLoop && loop_.isCurrent();
    }));
    ASSERT_TRUE(hotKeys.registerHotKey(pauseP, ShortcutAction::pauseOneHour, [&] { ++pauses; }));

    struct Case {
        const char* name;
        const char* lock; // toggled before the press and after it
    } cases[] = {{"no lock", nullptr}, {"Num Lock on", "Num_Lock"}, {"Caps Lock on", "Caps_Lock"}};
    int expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.lock) xdotool({"key", c.lock});
        EXPECT_TRUE(pressRuns("ctrl+alt+super+c", toggles, ++expected));
        EXPECT_TRUE(pressRuns("ctrl+alt+c", toggles, expected)) << "Super is part of the combination";
        if (c.lock) xdotool({"key", c.lock});
    }
    EXPECT_TRUE(onLoop);
    EXPECT_EQ(pauses, 0);
    EXPECT_TRUE(pressRuns("ctrl+alt+super+p", pauses, 1));

    // A key held down repeats, but the action runs once per press.
    xdotool({"keydown", "ctrl+alt+super+c", "sleep", "1.2", "keyup", "ctrl+alt+super+c"});
    EXPECT_TRUE(testing::loopUntil(loop_, [&] { return toggles >= expected + 1; }));
    testing::loopUntil(loop_, [&] { return toggles > expected + 1; }, 0.5); // a repeat's run would show
    EXPECT_EQ(toggles, expected + 1);
}

TEST_F(GlobalHotKeyTest, KeysAnotherClientHoldsAreRefusedAndLeaveTheActionWithout) {
    const std::uint8_t c = serverKey("AB03");
    // The other client holds the combination only with Num Lock on: the grabs made before
    // the refusal are let go again.
    const auto holder = grabbedByAnother(c, ctrlAltSuper | numLock);
    ASSERT_TRUE(holder);

    ScopedLogCapture log;
    GlobalHotKey hotKeys(loop_, display());
    int toggles = 0;
    ASSERT_TRUE(hotKeys.registerHotKey(toggleK, ShortcutAction::toggle, [&] { ++toggles; }));
    EXPECT_FALSE(hotKeys.registerHotKey(toggleC, ShortcutAction::toggle, [&] { ++toggles; }));
    EXPECT_TRUE(pressRuns("ctrl+alt+super+k", toggles, 0)) << "the earlier hot key is gone";
    EXPECT_TRUE(grabbedByAnother(c, ctrlAltSuper)) << "no variant stays grabbed";
    EXPECT_TRUE(grabbedByAnother(serverKey("AC08"), ctrlAltSuper));

    // The other action's keys count as taken as well.
    ASSERT_TRUE(hotKeys.registerHotKey(toggleK, ShortcutAction::toggle, [&] { ++toggles; }));
    EXPECT_FALSE(hotKeys.registerHotKey(Shortcut{40, Mods{ctrlOptCmd}, "K"}, ShortcutAction::pauseOneHour, [] {}));
    EXPECT_TRUE(pressRuns("ctrl+alt+super+k", toggles, 1)) << "the first holder keeps its keys";

    const auto messages = log.sink().messages("GlobalHotKey");
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "XGrabKey of toggle refused: BadAccess"), 1);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "XGrabKey of pauseOneHour refused: BadAccess"), 1);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "registered the shortcut for toggle"), 2);
}

TEST_F(GlobalHotKeyTest, RegisteringAgainReplacesAndUnregisteringLetsTheKeysGo) {
    const std::uint8_t c = serverKey("AB03");
    const std::uint8_t k = serverKey("AC08");
    GlobalHotKey hotKeys(loop_, display());
    int first = 0;
    int second = 0;

    ASSERT_TRUE(hotKeys.registerHotKey(toggleC, ShortcutAction::toggle, [&] { ++first; }));
    ASSERT_TRUE(hotKeys.registerHotKey(toggleC, ShortcutAction::toggle, [&] { ++second; }));
    EXPECT_TRUE(pressRuns("ctrl+alt+super+c", second, 1));
    EXPECT_EQ(first, 0);

    ASSERT_TRUE(hotKeys.registerHotKey(toggleK, ShortcutAction::toggle, [&] { ++second; }));
    EXPECT_TRUE(pressRuns("ctrl+alt+super+c", second, 1)) << "the replaced keys run nothing";
    EXPECT_TRUE(grabbedByAnother(c, ctrlAltSuper));
    EXPECT_FALSE(grabbedByAnother(k, ctrlAltSuper));
    EXPECT_TRUE(pressRuns("ctrl+alt+super+k", second, 2));

    EXPECT_TRUE(hotKeys.registerHotKey(std::nullopt, ShortcutAction::pauseOneHour, [] {}))
        << "removing what is not there";
    hotKeys.unregisterAll();
    EXPECT_TRUE(pressRuns("ctrl+alt+super+k", second, 2));
    EXPECT_TRUE(grabbedByAnother(k, ctrlAltSuper));
    EXPECT_TRUE(grabbedByAnother(k, ctrlAltSuper | numLock));

    ASSERT_TRUE(hotKeys.registerHotKey(toggleK, ShortcutAction::toggle, [&] { ++second; }));
    EXPECT_TRUE(pressRuns("ctrl+alt+super+k", second, 3));
    ASSERT_TRUE(hotKeys.registerHotKey(std::nullopt, ShortcutAction::toggle, [] {}));
    EXPECT_TRUE(pressRuns("ctrl+alt+super+k", second, 3));
}

TEST_F(GlobalHotKeyTest, AGoneRegistryLeavesNoGrabAndNoWatch) {
    const std::uint8_t c = serverKey("AB03");
    int toggles = 0;
    {
        GlobalHotKey hotKeys(loop_, display());
        ASSERT_TRUE(hotKeys.registerHotKey(toggleC, ShortcutAction::toggle, [&] { ++toggles; }));
        xdotool({"key", "ctrl+alt+super+c"}); // arrives, unread, before the registry goes
    }
    testing::loopUntil(loop_, [] { return false; }, 0.3);
    EXPECT_EQ(toggles, 0);
    for (const std::uint16_t locks : {std::uint16_t{0}, std::uint16_t{XCB_MOD_MASK_LOCK}, numLock}) {
        SCOPED_TRACE(locks);
        EXPECT_TRUE(grabbedByAnother(c, ctrlAltSuper | locks));
    }
}

TEST_F(GlobalHotKeyTest, WithoutAServerOrAKeyEveryShortcutIsRefused) {
    // A display no X server can own while the test runs (a number of a server just stopped
    // could go to a server of a test running beside): a loopback port the test holds bound
    // without listening, which refuses connections; the tests' servers listen on no TCP port.
    UniqueFd port(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(port.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(port.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_GT(ntohs(address.sin_port), 6000); // display N is port 6000 + N
    const std::string refusing = "127.0.0.1:" + std::to_string(ntohs(address.sin_port) - 6000);
    struct Case {
        const char* name;
        std::string display;
        Shortcut shortcut;
        const char* logged;
    } cases[] = {
        {"no display", "", toggleC, "cannot open the X display: no shortcut can be grabbed"},
        {"a display where no server answers", refusing, toggleC, "cannot open the X display: no shortcut can be grabbed"},
        {"a key of the keypad, out of the key table", display(), Shortcut{82, Mods{ctrlOptCmd}, "0"},
         "XGrabKey of toggle refused: no key has this key code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture log;
        GlobalHotKey hotKeys(loop_, c.display);
        EXPECT_TRUE(hotKeys.systemShortcuts().empty());
        EXPECT_FALSE(hotKeys.registerHotKey(c.shortcut, ShortcutAction::toggle, [] {}));
        EXPECT_TRUE(hotKeys.registerHotKey(std::nullopt, ShortcutAction::toggle, [] {}));
        EXPECT_EQ(log.sink().messages("GlobalHotKey"), std::vector<std::string>{c.logged});
        hotKeys.unregisterAll();
    }
}

} // namespace
} // namespace velkaro
