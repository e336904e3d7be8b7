// The keyboard layouts of XKB keymaps: compiled from names, and read from and watched on a
// private X server.
#include "Shortcut/SystemKeyLayout.hpp"

#include "Platform/EventLoop.hpp"
#include "Platform/X11Connection.hpp"
#include "Platform/XcbReply.hpp"
#include "Support/LoopUntil.hpp"
#include "Support/X11Session.hpp"

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
// xcb's XKB header names a member `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <sys/ioctl.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velkaro {
namespace {

std::shared_ptr<const KeyboardMap> compiled(const std::string& layouts, const std::string& variants = "",
                                            std::uint32_t active = 0) {
    auto map = KeyboardMap::compile(layouts, variants, active);
    EXPECT_TRUE(map) << layouts << "(" << variants << ") does not compile";
    return map;
}

TEST(SystemKeyLayout, TypesTheLevelOneSymbolOfItsGroup) {
    struct Case {
        const char* name;
        const char* layouts;
        std::uint32_t group;
        std::uint16_t keyCode;
        std::optional<std::string> expected;
    } cases[] = {
        {"C on the American C key", "us", 0, 8, "c"},
        {"lower case only", "us", 0, 35, "p"},
        {"Space", "us", 0, 49, " "},
        {"the key left of 1", "us", 0, 50, "`"},
        {"the ISO board's extra key", "us", 0, 10, "<"},
        {"German Z on the American Y key", "de", 0, 16, "z"},
        {"German dead circumflex types nothing", "de", 0, 50, std::nullopt},
        {"an arrow types nothing", "us", 0, 123, std::nullopt},
        {"keypad left out of the table", "us", 0, 82, std::nullopt},
        {"Cyrillic in the second group", "us,ru", 1, 8, "с"},
        {"a one-group key in the second group", "us,ru", 1, 49, " "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto map = compiled(c.layouts, ",");
        ASSERT_TRUE(map);
        const SystemKeyLayout layout(map, c.group);
        EXPECT_EQ(layout.characters(c.keyCode, /*command=*/false), c.expected);
        EXPECT_EQ(layout.characters(c.keyCode, /*command=*/true), c.expected) << "Command has no XKB level";
    }
}

TEST(SystemKeyLayout, DefaultsFitTheActiveGroupThenTheFirstThatTypesAsciiLetters) {
    struct Case {
        const char* name;
        const char* layouts;
        const char* variants;
        std::uint32_t active;
        std::vector<std::string> typedOnC; // by each layout in use, in order
        std::uint16_t toggle;
        std::uint16_t pause;
    } cases[] = {
        {"American", "us", "", 0, {"c", "c"}, 8, 35},
        {"Dvorak", "us", "dvorak", 0, {"j", "j"}, 34, 15},
        {"German", "de", "", 0, {"c", "c"}, 8, 35},
        {"Russian selected", "us,ru", ",", 1, {"с", "c"}, 8, 35},
        {"Russian first: skipped for the next group", "ru,us", ",", 0, {"с", "c"}, 8, 35},
        {"Dvorak second, American selected", "us,us", ",dvorak", 0, {"c", "c"}, 8, 35},
        {"Russian alone", "ru", "", 0, {"с"}, 8, 35},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto map = compiled(c.layouts, c.variants, c.active);
        ASSERT_TRUE(map);
        const KeyLayouts layouts = SystemKeyLayout::inUse(map);
        std::vector<std::string> typedOnC;
        for (const auto& layout : layouts)
            typedOnC.push_back(layout->characters(8, /*command=*/true).value_or("-"));
        EXPECT_EQ(typedOnC, c.typedOnC);
        const auto fitted = ShortcutDefaults::resolve(layouts);
        EXPECT_EQ(fitted.at(ShortcutAction::toggle).keyCode, c.toggle);
        EXPECT_EQ(fitted.at(ShortcutAction::pauseOneHour).keyCode, c.pause);
        EXPECT_EQ(fitted.at(ShortcutAction::toggle).key, "C");
    }
}

TEST(SystemKeyLayout, WithoutAReachableDisplayNothingIsReadOrWatched) {
    // No display, and one that no server serves: the number of one that was started and
    // stopped again may be taken meanwhile by another test's server, while the servers of
    // tests take the lowest free numbers and never come near this one.
    EventLoop loop;
    for (const std::string& display : {std::string(), std::string(":4711")}) {
        SCOPED_TRACE(display);
        const KeyLayouts layouts = SystemKeyLayout::inUse(display);
        EXPECT_TRUE(layouts.empty());
        EXPECT_EQ(ShortcutDefaults::resolve(layouts), ShortcutDefaults::american());
    }
    EXPECT_FALSE(SystemKeyLayoutWatcher::start(loop, "", [](KeyLayouts) {}));
    // A server that cannot be reached reads as no layouts, once.
    std::vector<KeyLayouts> read;
    auto watcher = SystemKeyLayoutWatcher::start(loop, ":4711", [&](KeyLayouts layouts) { read.push_back(layouts); });
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(testing::loopUntil(loop, [&] { return !read.empty(); }));
    EXPECT_TRUE(read.front().empty());
}

// A connection of the test's own to the server's keyboard: it also keeps the server from
// resetting, which Xvfb does, keymap included, whenever its last client leaves.
class Keyboard {
  public:
    explicit Keyboard(const std::string& display) : connection_(X11Connection::open(display)) {
        ready_ = connection_ && xkb_x11_setup_xkb_extension(connection_->raw(), XKB_X11_MIN_MAJOR_XKB_VERSION,
                                                           XKB_X11_MIN_MINOR_XKB_VERSION,
                                                           XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr,
                                                           nullptr, nullptr);
    }
    [[nodiscard]] bool ready() const { return ready_; }

    // Locks the keyboard's group, as a layout switch of the desktop does.
    bool lockGroup(std::uint8_t group) {
        xcb_connection_t* raw = connection_->raw();
        const auto cookie = xcb_xkb_latch_lock_state_checked(raw, XCB_XKB_ID_USE_CORE_KBD, /*affectModLocks=*/0,
                                                             /*modLocks=*/0, /*lockGroup=*/1, group,
                                                             /*affectModLatches=*/0, /*latchGroup=*/0,
                                                             /*groupLatch=*/0);
        xcb_generic_error_t* error = xcb_request_check(raw, cookie);
        std::free(error);
        return !error;
    }

  private:
    std::unique_ptr<X11Connection> connection_;
    bool ready_ = false;
};

// Runs `setxkbmap` with `arguments` on the display; whether it succeeded.
bool setKeymap(const std::string& display, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "setxkbmap");
    testing::Spawned setxkbmap("/usr/bin/setxkbmap", arguments, {{"DISPLAY", display}});
    const auto status = setxkbmap.wait();
    EXPECT_EQ(status, 0) << setxkbmap.err();
    return status == 0;
}

std::vector<std::uint16_t> fittedKeys(const std::string& display) {
    const auto fitted = ShortcutDefaults::resolve(SystemKeyLayout::inUse(display));
    return {fitted.at(ShortcutAction::toggle).keyCode, fitted.at(ShortcutAction::pauseOneHour).keyCode};
}

TEST(SystemKeyLayout, ReadsAndWatchesTheServersKeymap) {
    testing::X11Session session(/*withWindowManager=*/false);
    ASSERT_FALSE(session.display().empty()) << "Xvfb did not start";
    Keyboard keyboard(session.display());
    ASSERT_TRUE(keyboard.ready());

    const KeyLayouts american = SystemKeyLayout::inUse(session.display());
    ASSERT_EQ(american.size(), 2U) << "the active group, and again as the first that types ASCII";
    EXPECT_EQ(american.front()->characters(8, /*command=*/true), "c");
    EXPECT_EQ(fittedKeys(session.display()), (std::vector<std::uint16_t>{8, 35}));

    EventLoop loop;
    int changes = 0;
    bool onLoop = true;
    KeyLayouts handed;
    auto watcher = SystemKeyLayoutWatcher::start(loop, session.display(), [&](KeyLayouts layouts) {
        ++changes;
        handed = std::move(layouts);
        onLoop = onLoop && loop.isCurrent();
    });
    ASSERT_TRUE(watcher);
    // The layouts at the start, then each change's, each handed over once, on the loop.
    const auto changedOnce = [&](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(testing::loopUntil(loop, [&] { return changes == 1; })) << "no change seen";
        EXPECT_FALSE(testing::loopUntil(loop, [&] { return changes > 1; }, 0.3)) << "more than one call";
        EXPECT_TRUE(onLoop);
        changes = 0;
    };
    const auto handedKeys = [&] {
        const auto fitted = ShortcutDefaults::resolve(handed);
        return std::vector<std::uint16_t>{fitted.at(ShortcutAction::toggle).keyCode,
                                          fitted.at(ShortcutAction::pauseOneHour).keyCode};
    };
    changedOnce("the start");
    ASSERT_EQ(handed.size(), 2U);
    EXPECT_EQ(handed.front()->characters(8, /*command=*/true), "c");

    ASSERT_TRUE(setKeymap(session.display(), {"-layout", "us,ru"}));
    changedOnce("a new keyboard");
    EXPECT_EQ(fittedKeys(session.display()), (std::vector<std::uint16_t>{8, 35}));

    ASSERT_TRUE(keyboard.lockGroup(1));
    changedOnce("the Russian group locked");
    ASSERT_EQ(handed.size(), 2U);
    EXPECT_EQ(handed[0]->characters(8, /*command=*/true), "с");
    const KeyLayouts russian = SystemKeyLayout::inUse(session.display());
    ASSERT_EQ(russian.size(), 2U);
    EXPECT_EQ(russian[0]->characters(8, /*command=*/true), "с");
    EXPECT_EQ(russian[1]->characters(8, /*command=*/true), "c");
    EXPECT_EQ(fittedKeys(session.display()), (std::vector<std::uint16_t>{8, 35}));

    ASSERT_TRUE(setKeymap(session.display(), {"-layout", "us", "-variant", "dvorak"}));
    changedOnce("Dvorak loaded");
    EXPECT_EQ(fittedKeys(session.display()), (std::vector<std::uint16_t>{34, 15}));
    EXPECT_EQ(handedKeys(), (std::vector<std::uint16_t>{34, 15}));

    watcher.reset();
    ASSERT_TRUE(setKeymap(session.display(), {"-layout", "de"}));
    EXPECT_FALSE(testing::loopUntil(loop, [&] { return changes > 0; }, 0.3)) << "a stopped watcher stays quiet";
    EXPECT_EQ(fittedKeys(session.display()), (std::vector<std::uint16_t>{8, 35}));
}

// Another client changes the symbol of one key again and again, as an auto-type tool that
// maps a spare key for each character does. The watcher reads the keymap at most once per
// gap for the whole burst (and once for what came during the last), never once per change,
// and reads it after the burst's last change.
TEST(SystemKeyLayout, ABurstOfChangesIsReadAFewTimesAndItsLastChangeAlways) {
    testing::X11Session session(/*withWindowManager=*/false);
    ASSERT_FALSE(session.display().empty()) << "Xvfb did not start";
    Keyboard keyboard(session.display());
    ASSERT_TRUE(keyboard.ready());
    const auto changer = X11Connection::open(session.display());
    ASSERT_TRUE(changer);

    EventLoop loop;
    std::vector<KeyLayouts> handed;
    constexpr double gap = 1.0;
    auto watcher = SystemKeyLayoutWatcher::start(
        loop, session.display(), [&](KeyLayouts layouts) { handed.push_back(std::move(layouts)); },
        /*readPause=*/gap);
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(testing::loopUntil(loop, [&] { return handed.size() == 1; })) << "the start was not read";

    // The key that types "c" on the American layout types a CJK character of its own at each
    // change: every read tells another keymap.
    constexpr int changes = 200;
    const auto typed = [](int change) {
        char utf8[8] = {};
        xkb_keysym_to_utf8(0x1004e00 + change, utf8, sizeof utf8);
        return std::string(utf8);
    };
    xcb_connection_t* raw = changer->raw();
    const auto start = std::chrono::steady_clock::now();
    for (int change = 0; change < changes; ++change) {
        const auto symbol = static_cast<std::uint32_t>(0x1004e00 + change);
        const XcbReply<xcb_generic_error_t> error(xcb_request_check(
            raw, xcb_change_keyboard_mapping_checked(raw, /*keycode_count=*/1, /*first_keycode=*/54,
                                                     /*keysyms_per_keycode=*/1, &symbol)));
        ASSERT_FALSE(error) << "change " << change << " refused";
        // A storm of about a second, which a watcher that reads at each change wakes for often.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double burst = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(testing::loopUntil(loop, [&] {
        return handed.size() > 1 && !handed.back().empty() &&
               handed.back().front()->characters(8, /*command=*/false) == typed(changes - 1);
    })) << "the last change was not read";
    // However long a crowded machine made the burst.
    const auto most = static_cast<std::size_t>(burst / gap) + 2;
    EXPECT_LE(handed.size() - 1, most) << "reads for " << changes << " changes in " << burst << " s";
}

} // namespace
} // namespace velkaro
