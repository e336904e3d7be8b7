#include "Support/Desktop.hpp"

#include "Platform/X11Window.hpp"
#include "Platform/XcbReply.hpp"
#include "Support/HangGuard.hpp"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

namespace velkaro::testing {

namespace {

constexpr int tries = 3;
// The first try's bound; each further try has twice the one before, so that a machine slow
// enough to outlast one bound has more time on the next. The three add up to 7/8 of the
// hang guard.
constexpr double firstBound = hangGuardSeconds / 8;
constexpr std::uint32_t normalState = 1; // of WM_STATE

// The desktop's state as the X server tells it, on a connection of its own.
class Screen {
  public:
    explicit Screen(const std::string& display) : c_(xcb_connect(display.c_str(), &number_)) {
        if (xcb_connection_has_error(c_) != 0) return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < number_ && screens.rem > 0; ++i) xcb_screen_next(&screens);
        if (screens.rem > 0) root_ = screens.data->root;
    }
    ~Screen() { xcb_disconnect(c_); }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    [[nodiscard]] bool ok() const { return xcb_connection_has_error(c_) == 0 && root_ != XCB_NONE; }

    // The window manager announces itself: the root's _NET_SUPPORTING_WM_CHECK names a window
    // whose own names itself.
    [[nodiscard]] bool windowManagerAnswers() {
        const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
        const auto named = firstWord(root_, check, XCB_ATOM_WINDOW);
        return named && firstWord(*named, check, XCB_ATOM_WINDOW) == named;
    }

    // Empty when the window manager has `window` as a shown window of its own; else what it
    // lacks.
    [[nodiscard]] std::string unmanaged(xcb_window_t window) {
        const xcb_atom_t wmState = atom("WM_STATE");
        if (firstWord(window, wmState, wmState) != normalState) return "no WM_STATE Normal";
        const XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr));
        if (!tree) return "gone";
        if (tree->parent == root_) return "not framed";
        return viewable(window) ? "" : "not viewable";
    }

    [[nodiscard]] bool viewable(xcb_window_t window) {
        const XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // trayer's panel: the window of process `pid` whose WM_CLASS instance is "panel", at the
    // top level or in a window manager's frame.
    [[nodiscard]] std::optional<xcb_window_t> panelOf(pid_t pid) {
        const xcb_atom_t wmPid = atom("_NET_WM_PID");
        for (const xcb_window_t top : children(root_)) {
            std::vector<xcb_window_t> candidates{top};
            for (const xcb_window_t inner : children(top)) candidates.push_back(inner);
            for (const xcb_window_t window : candidates) {
                if (firstWord(window, wmPid, XCB_ATOM_CARDINAL) != static_cast<std::uint32_t>(pid)) continue;
                const XcbReply<xcb_get_property_reply_t> wmClass(xcb_get_property_reply(
                    c_, xcb_get_property(c_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr));
                if (!wmClass) continue;
                const std::string instance(static_cast<const char*>(xcb_get_property_value(wmClass.get())),
                                           static_cast<std::size_t>(xcb_get_property_value_length(wmClass.get())));
                if (instance.starts_with(std::string("panel") + '\0')) return window;
            }
        }
        return std::nullopt;
    }

    // A tray owns the screen's system tray selection.
    [[nodiscard]] bool trayOwned() {
        const XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            c_, xcb_get_selection_owner(c_, atom("_NET_SYSTEM_TRAY_S" + std::to_string(number_))),
            nullptr));
        return owner && owner->owner != XCB_NONE;
    }

    // A top-level window of this connection, not mapped yet.
    [[nodiscard]] xcb_window_t makeProbe() {
        const xcb_window_t window = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        const std::string wmClass = std::string("desktop-probe") + '\0' + "DesktopProbe" + '\0';
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(wmClass.size()), wmClass.data());
        return window;
    }
    void map(xcb_window_t window) {
        xcb_map_window(c_, window);
        xcb_flush(c_);
    }
    void destroy(xcb_window_t window) {
        xcb_destroy_window(c_, window);
        (void)children(root_); // a round trip: the server has done it
    }

  private:
    xcb_atom_t atom(std::string_view name) { return X11Window::internAtom(c_, name); }
    std::optional<std::uint32_t> firstWord(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
        const XcbReply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, property, type, 0, 1), nullptr));
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
        return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    }
    std::vector<xcb_window_t> children(xcb_window_t window) {
        const XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr));
        if (!tree) return {};
        const xcb_window_t* first = xcb_query_tree_children(tree.get());
        return {first, first + xcb_query_tree_children_length(tree.get())};
    }

    int number_ = 0;
    xcb_connection_t* c_;
    xcb_window_t root_ = XCB_NONE;
};

// A window of the desktop's own, mapped once asked for, that goes with the object: the window
// manager manages it once it handles map requests.
class Probe {
  public:
    explicit Probe(Screen& screen) : screen_(screen) {}
    ~Probe() {
        if (window_) screen_.destroy(*window_);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // The window, made and mapped at the first call.
    [[nodiscard]] xcb_window_t window() {
        if (!window_) {
            window_ = screen_.makeProbe();
            map();
        }
        return *window_;
    }
    // Asks for it to be mapped again, once half a second has passed since the last time: a
    // window manager that announced itself before it handled map requests drops those that
    // came in between. One that is only slow ignores the repeats of a window it manages.
    void mapAgainNowAndThen() {
        if (std::chrono::steady_clock::now() - mapped_ >= std::chrono::milliseconds(500)) map();
    }

  private:
    void map() {
        screen_.map(*window_);
        mapped_ = std::chrono::steady_clock::now();
    }

    Screen& screen_;
    std::optional<xcb_window_t> window_;
    std::chrono::steady_clock::time_point mapped_;
};

// What keeps a started program from being ready; empty once it is. Asked again and again
// while it starts, so it may keep state between the questions (a probe it made).
using Missing = std::function<std::string()>;

// The program `start` makes, once `missingFor` (a check made for that process) finds nothing
// missing; started again when it is not ready within its try's bound or ends. Null when no try
// got ready; `notes` then says for each try what was missing and what it wrote on standard
// error.
std::unique_ptr<Spawned> startUntilReady(const std::string& name, const std::function<std::unique_ptr<Spawned>()>& start,
                                         const std::function<Missing(const Spawned&)>& missingFor, std::string& notes) {
    double bound = firstBound;
    for (int attempt = 1; attempt <= tries; ++attempt, bound *= 2) {
        const auto until = waitEnd(bound);
        auto process = start();
        const Missing missing = missingFor(*process);
        std::string lacking = missing();
        while (!lacking.empty() && !process->wait(0) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lacking = missing();
        }
        if (lacking.empty()) return process;
        const std::string ended = process->wait(0) ? "it ended; " : "";
        notes += name + ", try " + std::to_string(attempt) + " of " + std::to_string(tries) + " (" +
                 std::to_string(static_cast<int>(bound)) + " s): " + ended + lacking + "; its standard error:\n" +
                 process->err() + "\n";
    }
    return nullptr;
}

// A program's output on `display`; what failed when it did.
std::string output(const std::string& program, const std::vector<std::string>& arguments, const std::string& display) {
    Spawned run("/usr/bin/" + program, arguments, {{"DISPLAY", display}});
    if (const auto status = run.wait(); status != 0)
        return program + " failed (" + (status ? std::to_string(*status) : "no exit") + "): " + run.err();
    return run.out();
}

} // namespace

Desktop::Desktop(Parts parts) : parts_(std::move(parts)) {
    Screen screen(parts_.display);
    if (!screen.ok()) {
        failure_ = "no X connection to \"" + parts_.display + "\"\n";
        return;
    }
    std::string notes;
    if (parts_.windowManager) {
        windowManager_ = startUntilReady(
            "openbox", [&] { return spawn({"openbox", "--sm-disable"}); },
            [&](const Spawned&) -> Missing {
                auto probe = std::make_shared<Probe>(screen);
                return [&screen, probe]() -> std::string {
                    if (!screen.windowManagerAnswers()) return "it does not answer (no _NET_SUPPORTING_WM_CHECK)";
                    const std::string lacks = screen.unmanaged(probe->window());
                    if (lacks.empty()) return "";
                    probe->mapAgainNowAndThen();
                    return "a window mapped after it answered is not managed: " + lacks;
                };
            },
            notes);
        if (!windowManager_) {
            failure_ = "the window manager did not come up\n" + notes + described();
            return;
        }
    }
    tray = startUntilReady(
        "trayer",
        [&] {
            std::vector<std::string> arguments{"trayer"};
            arguments.insert(arguments.end(), parts_.trayArguments.begin(), parts_.trayArguments.end());
            return spawn(arguments);
        },
        [&](const Spawned& process) -> Missing {
            return [&screen, &process, managed = parts_.windowManager]() -> std::string {
                const auto panel = screen.panelOf(process.pid());
                if (!panel) return "no panel";
                if (managed) {
                    if (const std::string lacks = screen.unmanaged(*panel); !lacks.empty())
                        return "its panel is not managed by the window manager: " + lacks;
                } else if (!screen.viewable(*panel)) {
                    return "its panel is not viewable";
                }
                return screen.trayOwned() ? "" : "it does not own the system tray selection";
            };
        },
        notes);
    if (!tray) {
        failure_ = "the tray did not come up\n" + notes + described();
        return;
    }
    if (!notes.empty()) std::fprintf(stderr, "the desktop came up after a restart:\n%s", notes.c_str());
}

Desktop::~Desktop() = default;

std::string Desktop::described() const {
    std::string text = "the screen (xwininfo -root -tree):\n" +
                       output("xwininfo", {"xwininfo", "-root", "-tree"}, parts_.display) +
                       "the window manager's windows (wmctrl -l):\n" +
                       output("wmctrl", {"wmctrl", "-l"}, parts_.display);
    if (windowManager_) text += "openbox's standard error:\n" + windowManager_->err();
    if (tray) text += "trayer's standard error:\n" + tray->err();
    return text;
}

std::unique_ptr<Spawned> Desktop::spawn(const std::vector<std::string>& arguments) const {
    auto environment = parts_.environment;
    environment.emplace_back("DISPLAY", parts_.display);
    return std::make_unique<Spawned>("/usr/bin/" + arguments.front(), arguments, environment);
}

} // namespace velkaro::testing
