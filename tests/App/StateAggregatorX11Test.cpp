// The X connections of the application's parts on a private X server: none keeps the
// events every client is sent, and none lets another client's grab of the server hold the
// main thread.
#include "App/XEmbedTray.hpp"
#include "Platform/DesktopFacts.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/X11Window.hpp"
#include "Platform/XcbReply.hpp"
#include "Power/SystemDisplay.hpp"
#include "Shortcut/GlobalHotKey.hpp"
#include "Shortcut/SystemKeyLayout.hpp"
#include "Shortcut/SystemKeyTranslator.hpp"
#include "Support/LoopUntil.hpp"
#include "Support/X11Session.hpp"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <xcb/xcb.h>

#include <array>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velkaro {
namespace {

// The sockets the process has open now.
std::set<std::string> sockets() {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with("socket:"))
            found.insert(entry.path().filename().string() + " " + target.string());
    }
    return found;
}

// The bytes the server sent to `socket` ("<fd> socket:[inode]") that nobody has read.
int unread(const std::string& socket) {
    int waiting = 0;
    if (::ioctl(std::stoi(socket.substr(0, socket.find(' '))), FIONREAD, &waiting) != 0) return 0;
    return waiting;
}

// One of the application's X connections: `make` makes its owner on the display with `main`
// as the main thread's loop and lets it settle (its connection open, nothing of its own
// under way); `ask` makes the owner's calls of the main thread (none where the main thread
// makes none that reach the server).
struct Owner {
    const char* name;
    std::function<std::shared_ptr<void>(const std::string& display, EventLoop& main)> make;
    std::function<void(void* owner)> ask = {};
};

// A tray as far as the icon asks: a client that owns the system tray selection and states a
// foreground colour, taking nothing in. Its events are read on a thread of its own, so that
// it keeps none.
class TrayOwner {
  public:
    explicit TrayOwner(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const xcb_window_t window = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const std::array<std::uint32_t, 12> colours{0xffff, 0xffff, 0xffff};
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window,
                            X11Window::internAtom(connection_, "_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL, 32,
                            colours.size(), colours.data());
        xcb_set_selection_owner(connection_, window, X11Window::internAtom(connection_, "_NET_SYSTEM_TRAY_S0"),
                                XCB_CURRENT_TIME);
        xcb_flush(connection_);
        reader_ = std::thread([this] {
            while (const XcbReply<xcb_generic_event_t> event{xcb_wait_for_event(connection_)}) {
            }
        });
    }
    ~TrayOwner() {
        ::shutdown(xcb_get_file_descriptor(connection_), SHUT_RDWR);
        reader_.join();
        xcb_disconnect(connection_);
    }
    TrayOwner(const TrayOwner&) = delete;
    TrayOwner& operator=(const TrayOwner&) = delete;

  private:
    xcb_connection_t* connection_;
    std::thread reader_;
};

template <typename Made> Made& as(void* owner) {
    return *static_cast<Made*>(owner);
}

// The settings' key translator, which follows the layouts the watcher reads.
struct FollowingKeys {
    std::shared_ptr<KeyLayouts> layouts = std::make_shared<KeyLayouts>();
    std::unique_ptr<SystemKeyLayoutWatcher> watcher;
    std::unique_ptr<SystemKeyTranslator> keys;
};

// Ctrl+Alt+Super+C.
const Shortcut hotKey{8, Shortcut::Modifiers{Shortcut::Modifiers::control | Shortcut::Modifiers::option |
                                             Shortcut::Modifiers::command},
                      "C"};

const std::vector<Owner>& owners() {
    static const std::vector<Owner> all{
        {"desktop facts",
         [](const std::string& display, EventLoop& main) -> std::shared_ptr<void> {
             auto facts = std::make_shared<ThreadedDesktopFacts>(display, std::vector<std::filesystem::path>{}, main);
             facts->refresh();
             EXPECT_TRUE(testing::loopUntil(main, [&] { return !facts->reading(); }));
             return facts;
         },
         [](void* owner) {
             auto& facts = as<ThreadedDesktopFacts>(owner);
             (void)facts.frontPid();
             (void)facts.applicationPids();
             (void)facts.applicationName(1);
             (void)facts.bringForward(1);
         }},
        {"idle time",
         [](const std::string& display, EventLoop& main) -> std::shared_ptr<void> {
             auto idle = std::make_shared<X11IdleTime>(display, main);
             (void)idle->seconds();
             EXPECT_TRUE(testing::loopUntil(main, [&] { return !idle->reading(); }));
             EXPECT_TRUE(idle->seconds()) << "no idle time read";
             EXPECT_TRUE(testing::loopUntil(main, [&] { return !idle->reading(); }));
             return idle;
         },
         [](void* owner) { (void)as<X11IdleTime>(owner).seconds(); }},
        {"display sleep",
         [](const std::string& display, EventLoop& main) -> std::shared_ptr<void> {
             auto sleep = std::make_shared<ThreadedDisplaySleep>(display, main);
             sleep->wakeDisplays();
             EXPECT_TRUE(testing::loopUntil(main, [&] { return !sleep->asking(); }));
             return sleep;
         },
         [](void* owner) {
             auto& sleep = as<ThreadedDisplaySleep>(owner);
             (void)sleep.sleepDisplays();
             sleep.wakeDisplays();
             sleep.stop();
         }},
        {"layout watcher",
         [](const std::string& display, EventLoop& main) -> std::shared_ptr<void> {
             auto read = std::make_shared<bool>(false);
             std::shared_ptr<SystemKeyLayoutWatcher> watcher =
                 SystemKeyLayoutWatcher::start(main, display, [read](KeyLayouts) { *read = true; });
             EXPECT_TRUE(testing::loopUntil(main, [&] { return *read; })) << "the layouts were not read";
             return watcher;
         }},
        {"tray",
         [](const std::string& display, EventLoop& main) -> std::shared_ptr<void> {
             struct WithTray {
                 std::unique_ptr<TrayOwner> owner;
                 std::unique_ptr<XEmbedTray> tray; // goes first
             };
             auto made = std::make_shared<WithTray>();
             made->owner = std::make_unique<TrayOwner>(display);
             made->tray = XEmbedTray::open(main, display, {});
             XEmbedTray& tray = *made->tray;
             EXPECT_TRUE(testing::loopUntil(main, [&] { return tray.present() && tray.colours(); }))
                 << "the tray was not found";
             return std::shared_ptr<void>(made, &tray);
         },
         [](void* owner) {
             auto& tray = as<XEmbedTray>(owner);
             tray.show();
             tray.setToolTip(QStringLiteral("tip"));
             (void)tray.present();
             (void)tray.geometry();
             (void)tray.colours();
             tray.hide();
         }},
        {"key translator",
         [](const std::string& display, EventLoop& main) -> std::shared_ptr<void> {
             auto made = std::make_shared<FollowingKeys>();
             made->watcher = SystemKeyLayoutWatcher::start(
                 main, display, [layouts = made->layouts](KeyLayouts read) { *layouts = std::move(read); });
             EXPECT_TRUE(testing::loopUntil(main, [&] { return !made->layouts->empty(); })) << "no layouts read";
             made->keys = SystemKeyTranslator::following([layouts = made->layouts] { return *layouts; });
             EXPECT_TRUE(made->keys->key(38)) << "no key read"; // the key that types "a" in the American layout
             return made;
         },
         [](void* owner) { (void)as<FollowingKeys>(owner).keys->key(38); }},
        {"hot keys",
         [](const std::string& display, EventLoop& main) -> std::shared_ptr<void> {
             auto keys = std::make_shared<ThreadedHotKeys>(main, display);
             std::optional<bool> answer;
             keys->registerHotKey(hotKey, ShortcutAction::toggle, [] {}, [&](bool registered) { answer = registered; });
             EXPECT_TRUE(testing::loopUntil(main, [&] { return answer.has_value(); }));
             EXPECT_EQ(answer, true) << "the hot key was refused";
             return keys;
         },
         [](void* owner) {
             auto& keys = as<ThreadedHotKeys>(owner);
             keys.registerHotKey(std::nullopt, ShortcutAction::toggle, [] {}, [](bool) {});
             keys.registerHotKey(hotKey, ShortcutAction::pauseOneHour, [] {}, [](bool) {});
             keys.unregisterAll(); // as the end and a recording's start do
         }},
    };
    return all;
}

class ApplicationX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(session.display().empty()) << "Xvfb did not start";
        other = xcb_connect(session.display().c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(other), 0);
    }
    void TearDown() override {
        if (other) xcb_disconnect(other);
    }

    // A round trip of the other client: the server has handled its requests before, and sent
    // every client the events they caused.
    bool sync() {
        const XcbReply<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
        return focus != nullptr;
    }

    testing::X11Session session;
    xcb_connection_t* other = nullptr;
};

// Another client changes the pointer map 1,000 times, which sends every client a
// MappingNotify: each connection of the application reads or drops them while nothing asks
// anything of it, so the server keeps nothing for it.
TEST_F(ApplicationX11, NoConnectionKeepsTheEventsEveryClientIsSent) {
    const XcbReply<xcb_get_pointer_mapping_reply_t> map(
        xcb_get_pointer_mapping_reply(other, xcb_get_pointer_mapping(other), nullptr));
    ASSERT_TRUE(map);
    const auto buttons = static_cast<std::uint8_t>(xcb_get_pointer_mapping_map_length(map.get()));
    const std::uint8_t* same = xcb_get_pointer_mapping_map(map.get());
    for (const Owner& row : owners()) {
        SCOPED_TRACE(row.name);
        EventLoop main;
        const auto before = sockets();
        auto owner = row.make(session.display(), main);
        ASSERT_TRUE(owner);
        std::vector<std::string> own;
        for (const auto& socket : sockets())
            if (!before.contains(socket)) own.push_back(socket);
        ASSERT_FALSE(own.empty()) << "no connection of its own";

        for (int i = 0; i < 1000; ++i)
            xcb_set_pointer_mapping(other, buttons, same);
        // The last change's reply, and a round trip after it: the server has sent every
        // MappingNotify to every client's socket.
        const XcbReply<xcb_set_pointer_mapping_reply_t> last(
            xcb_set_pointer_mapping_reply(other, xcb_set_pointer_mapping(other, buttons, same), nullptr));
        ASSERT_TRUE(last);
        ASSERT_TRUE(sync());
        std::map<std::string, int> left;
        EXPECT_TRUE(testing::loopUntil(main, [&] {
            left.clear();
            for (const auto& socket : own)
                if (const int bytes = unread(socket); bytes > 0) left[socket] = bytes;
            return left.empty();
        })) << [&] {
            std::string listed;
            for (const auto& [socket, bytes] : left) listed += socket + ": " + std::to_string(bytes) + " bytes unread\n";
            return listed;
        }();
        owner.reset();
    }
}

// Another client holds the server grabbed; it lets go once the test is done with it, or
// when the hang guard has passed.
class Grab {
  public:
    explicit Grab(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        xcb_grab_server(connection_);
        const XcbReply<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        held_ = focus != nullptr;
        guard_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, testing::hangGuard, [this] { return released_; })) released_ = true;
            xcb_ungrab_server(connection_);
            xcb_flush(connection_);
        });
    }
    ~Grab() {
        release();
        guard_.join();
        xcb_disconnect(connection_);
    }
    [[nodiscard]] bool held() const { return held_; }
    // Changes the symbols of a key no keyboard has: the layout watcher reads the keymap again.
    bool changeKeymap() {
        const std::uint32_t symbol = 0x1004e00; // a CJK character's keysym
        const XcbReply<xcb_generic_error_t> error(xcb_request_check(
            connection_, xcb_change_keyboard_mapping_checked(connection_, /*keycode_count=*/1, /*first_keycode=*/250,
                                                             /*keysyms_per_keycode=*/1, &symbol)));
        return !error;
    }
    // Whether the grab still holds: false once released, by the test or the guard.
    [[nodiscard]] bool holds() {
        const std::lock_guard lock(mutex_);
        return held_ && !released_;
    }
    void release() {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

  private:
    xcb_connection_t* connection_;
    bool held_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    std::thread guard_;
};

// While another client holds the server grabbed, every call of the main thread returns, the
// main loop turns, and an owner of a connection waiting for the server's answer can be
// destroyed: each does so before the grab ends.
TEST_F(ApplicationX11, AnotherClientsGrabHoldsNoCallOfTheMainThread) {
    const auto window = session.window("xterm", "XTerm", "normal");
    ASSERT_NE(window.id, 0U);
    EventLoop main;
    std::vector<std::shared_ptr<void>> made;
    for (const Owner& row : owners())
        made.push_back(row.make(session.display(), main));

    Grab grab(session.display());
    ASSERT_TRUE(grab.held());
    ASSERT_TRUE(grab.changeKeymap()) << "the grabbing client's change of the keymap was refused";
    std::size_t index = 0;
    for (const Owner& row : owners()) {
        void* owner = made[index++].get();
        if (!row.ask) continue;
        SCOPED_TRACE(row.name);
        row.ask(owner);
        row.ask(owner); // the first one's read waits for the server now
        bool turned = false;
        main.post([&] { turned = true; });
        EXPECT_TRUE(testing::loopUntil(main, [&] { return turned; }));
        EXPECT_TRUE(grab.holds()) << "the call waited for the grab's end";
    }
    made.clear(); // each waits for the server
    EXPECT_TRUE(grab.holds()) << "an owner's end waited for the grab's end";
}

} // namespace
} // namespace velkaro
