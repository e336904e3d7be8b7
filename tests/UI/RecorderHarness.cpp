// The Shortcuts tab on a private X server, on the xcb platform, with the real hot keys and
// keyboard map: a combination that another X client holds as its hot key reaches the
// field that records, never the other client, and is then refused as used by another app.
#include "App/QtMainQueue.hpp"
#include "App/Spawn.hpp"
#include "Platform/X11Connection.hpp"
#include "Platform/X11Window.hpp"
#include "Shortcut/GlobalHotKey.hpp"
#include "Shortcut/SystemKeyLayout.hpp"
#include "Shortcut/SystemKeyTranslator.hpp"
#include "Support/QtLoopUntil.hpp"
#include "Support/X11Session.hpp"
#include "UI/ShortcutPreferences.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

namespace velkaro {
namespace {

using testing::spinUntil;

std::string display;

constexpr std::uint16_t ctrlAltSuper = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

void xdotool(const std::string& keys) {
    testing::Spawned run("/usr/bin/xdotool", {"xdotool", "key", keys}, {{"DISPLAY", display}});
    std::optional<int> status;
    spinUntil([&] { return (status = run.wait(0)).has_value(); });
    EXPECT_EQ(status, 0) << run.err();
}

// The application's answers in short, over real hot keys: what is recorded is kept and
// registered, and a registration the server refuses shows `usedByAnotherApp`; a recording
// takes every hot key away, and its end puts them back.
class HotKeySettings final : public ShortcutSettings {
  public:
    explicit HotKeySettings(GlobalHotKey& keys) : keys_(keys) {}

    Subscription subscribe(std::function<void()> changed) override {
        listeners_.emplace(next_, std::move(changed));
        return next_++;
    }
    void unsubscribe(Subscription subscription) override { listeners_.erase(subscription); }
    [[nodiscard]] const ShortcutChoices& shortcutChoices() const override { return choices_; }
    [[nodiscard]] const std::map<ShortcutAction, ShortcutProblem>& shortcutProblems() const override {
        return problems_;
    }
    void setShortcut(const std::optional<Shortcut>& shortcut, ShortcutAction action) override {
        if (shortcut) choices_.recorded[action] = *shortcut;
        else choices_.recorded.erase(action);
        registerAll();
    }
    void resetShortcut(ShortcutAction action) override {
        choices_.recorded.erase(action);
        registerAll();
    }
    void setShortcutRecording(bool recording) override {
        if (!recording) return registerAll();
        keys_.unregisterAll();
        problems_.clear();
        changed();
    }

  private:
    void registerAll() {
        const auto inForce = choices_.shortcuts();
        for (const ShortcutAction action : allShortcutActions) {
            const auto found = inForce.find(action);
            const auto shortcut =
                found == inForce.end() ? std::nullopt : std::optional<Shortcut>(found->second);
            if (keys_.registerHotKey(shortcut, action, [] {}))
                problems_.erase(action);
            else
                problems_[action] = ShortcutProblem::usedByAnotherApp;
        }
        changed();
    }
    void changed() {
        const auto listeners = listeners_;
        for (const auto& [id, listener] : listeners)
            listener();
    }

    GlobalHotKey& keys_;
    ShortcutChoices choices_;
    std::map<ShortcutAction, ShortcutProblem> problems_;
    std::map<Subscription, std::function<void()>> listeners_;
    Subscription next_ = 0;
};

// Another program: a connection of its own that holds a passive grab.
class OtherClient {
  public:
    OtherClient() : connection_(X11Connection::open(display)) {}

    // Grabs Ctrl+Alt+Super with the key at the XKB position `name`; whether the server granted it.
    bool grab(const char* name) {
        if (!connection_) return false;
        const auto map = KeyboardMap::read(*connection_);
        if (!map) return false;
        const xkb_keycode_t key = xkb_keymap_key_by_name(map->raw(), name);
        xcb_connection_t* raw = connection_->raw();
        const auto cookie = xcb_grab_key_checked(raw, /*owner_events=*/0, connection_->root(), ctrlAltSuper,
                                                 static_cast<xcb_keycode_t>(key), XCB_GRAB_MODE_ASYNC,
                                                 XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(raw, cookie);
        std::free(error);
        return error == nullptr;
    }

    // The key presses that have reached it since it was last asked.
    int presses() {
        xcb_connection_t* raw = connection_->raw();
        std::free(xcb_get_input_focus_reply(raw, xcb_get_input_focus(raw), nullptr)); // all sent has arrived
        int count = 0;
        while (xcb_generic_event_t* event = xcb_poll_for_event(raw)) {
            if (X11Window::eventKind(event->response_type) == XCB_KEY_PRESS) ++count;
            std::free(event);
        }
        return count;
    }

  private:
    std::unique_ptr<X11Connection> connection_;
};

TEST(RecordingOnX11, AComboAnotherClientHoldsReachesTheFieldOnlyAndIsRefused) {
    OtherClient other;
    ASSERT_TRUE(other.grab("AC07")) << "Ctrl+Alt+Super+J for the other client";
    QtMainQueue main;
    GlobalHotKey hotKeys(main, display);
    HotKeySettings settings(hotKeys);
    auto layouts = std::make_shared<KeyLayouts>();
    const auto watcher =
        SystemKeyLayoutWatcher::start(main, display, [layouts](KeyLayouts read) { *layouts = std::move(read); });
    ASSERT_TRUE(spinUntil([&] { return !layouts->empty(); })) << "the layouts were not read";
    ShortcutPreferences tab(settings, SystemKeyTranslator::following([layouts] { return *layouts; }));
    tab.resize(480, 500);
    tab.show();
    ASSERT_TRUE(spinUntil([&] { return tab.windowHandle() && tab.windowHandle()->isExposed(); }));

    ShortcutRecorder& toggle = tab.recorder(ShortcutAction::toggle);
    toggle.field().click();
    ASSERT_TRUE(toggle.recording());
    EXPECT_EQ(QWidget::keyboardGrabber(), &toggle);
    xdotool("ctrl+alt+super+j");
    EXPECT_TRUE(spinUntil([&] { return !toggle.recording(); })) << "the press reached the field";
    const auto recorded = settings.shortcutChoices().recorded;
    ASSERT_TRUE(recorded.contains(ShortcutAction::toggle));
    const Shortcut& taken = recorded.at(ShortcutAction::toggle);
    EXPECT_EQ(taken.key, "J");
    EXPECT_EQ(taken.modifiers.raw, Shortcut::Modifiers::control | Shortcut::Modifiers::option |
                                       Shortcut::Modifiers::command);
    EXPECT_EQ(toggle.field().text().toStdString(), taken.text());
    EXPECT_TRUE(spinUntil([&] { return toggle.problemLabel().isVisibleTo(&tab); }));
    EXPECT_EQ(toggle.problemLabel().text(), "This shortcut is already used by another app");
    EXPECT_EQ(other.presses(), 0) << "the other client got nothing while the field recorded";

    // The recording let go of the keyboard: the other client has its combination again.
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    xdotool("ctrl+alt+super+j");
    EXPECT_TRUE(spinUntil([&] { return other.presses() > 0; }));
}

} // namespace
} // namespace velkaro

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    velkaro::testing::X11Session x11;
    if (x11.display().empty()) {
        std::fprintf(stderr, "Xvfb or its window manager did not start\n");
        return 1;
    }
    velkaro::display = x11.display();
    ::setenv("DISPLAY", x11.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

// fontconfig keeps its caches for the life of the process and Qt never releases them.
extern "C" const char* __lsan_default_suppressions() { // NOLINT: the sanitizer's hook
    return "leak:libfontconfig.so\n";
}
