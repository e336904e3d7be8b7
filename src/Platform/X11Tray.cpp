#include "Platform/X11Tray.hpp"

#include "Platform/Log.hpp"
#include "Platform/PacedReadable.hpp"
#include "Platform/X11Connection.hpp"
#include "Platform/X11Pixels.hpp"
#include "Platform/X11Thread.hpp"
#include "Platform/X11Window.hpp"
#include "Platform/XcbReply.hpp"

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

namespace velkaro {
namespace {

constexpr std::string_view selectionName = "_NET_SYSTEM_TRAY_S0";
constexpr std::uint32_t requestDock = 0;  // SYSTEM_TRAY_REQUEST_DOCK
constexpr std::uint32_t xembedMapped = 1; // of _XEMBED_INFO's flags
// _XEMBED_INFO as the icon states it: version 0, mapped once embedded.
constexpr std::array<std::uint32_t, 2> xembedInfo{0, xembedMapped};
constexpr std::size_t putImageHeader = 24; // bytes of a PutImage request before its data
constexpr std::array checkPauses{0.25, 1.0}; // seconds, after a reading, to the next
constexpr std::size_t maxAncestors = 16;     // a tray nests its icons no deeper

const Logger& logger() {
    static const Logger log("StatusItem");
    return log;
}

template <typename T> using Reply = XcbReply<T>;

// A window's client: the part of its id the server gave the client that made it.
std::uint32_t clientOf(std::uint32_t window, std::uint32_t idMask) { return window & ~idMask; }

// The X RENDER formats, where the server has the extension: they put the picture over the
// tray's own background in a window of the screen's visual.
struct Render {
    xcb_render_pictformat_t argb = 0; // 32-bit ARGB; 0: no RENDER
    std::vector<std::pair<xcb_visualid_t, xcb_render_pictformat_t>> visuals;

    [[nodiscard]] xcb_render_pictformat_t formatOf(xcb_visualid_t visual) const {
        for (const auto& [id, format] : visuals)
            if (id == visual) return format;
        return 0;
    }

    static Render query(xcb_connection_t* connection) {
        Render render;
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_render_id);
        if (!extension || !extension->present) return render;
        const Reply<xcb_render_query_version_reply_t> version(xcb_render_query_version_reply(
            connection, xcb_render_query_version(connection, XCB_RENDER_MAJOR_VERSION, XCB_RENDER_MINOR_VERSION),
            nullptr));
        const Reply<xcb_render_query_pict_formats_reply_t> formats(
            xcb_render_query_pict_formats_reply(connection, xcb_render_query_pict_formats(connection), nullptr));
        if (!version || !formats) return render;
        for (auto it = xcb_render_query_pict_formats_formats_iterator(formats.get()); it.rem;
             xcb_render_pictforminfo_next(&it)) {
            const xcb_render_pictforminfo_t& info = *it.data;
            const xcb_render_directformat_t& direct = info.direct;
            if (info.type == XCB_RENDER_PICT_TYPE_DIRECT && info.depth == 32 && direct.alpha_shift == 24 &&
                direct.alpha_mask == 0xff && direct.red_shift == 16 && direct.red_mask == 0xff &&
                direct.green_shift == 8 && direct.green_mask == 0xff && direct.blue_shift == 0 && direct.blue_mask == 0xff)
                render.argb = info.id;
        }
        for (auto screens = xcb_render_query_pict_formats_screens_iterator(formats.get()); screens.rem;
             xcb_render_pictscreen_next(&screens))
            for (auto depths = xcb_render_pictscreen_depths_iterator(screens.data); depths.rem;
                 xcb_render_pictdepth_next(&depths))
                for (auto visuals = xcb_render_pictdepth_visuals_iterator(depths.data); visuals.rem;
                     xcb_render_pictvisual_next(&visuals))
                    render.visuals.emplace_back(visuals.data->visual, visuals.data->format);
        return render;
    }
};

// At most `maxItems` 32-bit items of a property of `type`; empty where absent or of another
// format. A round trip that leaves the events read meanwhile in xcb's queue.
std::vector<std::uint32_t> items(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                 xcb_atom_t type, std::uint32_t maxItems) {
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, /*_delete=*/0, window, property, type, /*long_offset=*/0, maxItems),
        nullptr));
    if (!reply || reply->format != 32 || reply->type != type) return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4, maxItems);
    return {values, values + count};
}

// What the events of one read may have brought about, acted on together.
struct Heard {
    bool owner = false;      // the selection may have a new owner: ask
    bool windowGone = false; // the icon's window was destroyed
    bool docking = false;    // the icon's parent changed
    bool reread = false;     // where the icon is, or what is under it, may have changed
    bool repaint = false;
    bool info = false;       // the icon's _XEMBED_INFO was changed
    bool ancestry = false;   // the icon's parent or one of its ancestors has another parent
    std::vector<std::uint32_t> presses; // of the first button, at the server's times
    std::optional<std::optional<std::array<int, 2>>> pointer; // the last of the pointer's moves
};

} // namespace

std::optional<std::uint32_t> mostCommonColour(std::span<const std::uint32_t> pixels,
                                              std::span<const std::uint8_t> counted) {
    constexpr int cells = 32 * 32 * 32;
    std::vector<std::uint32_t> count(cells, 0);
    const auto cellOf = [](std::uint32_t pixel) {
        return (((pixel >> 19U) & 0x1FU) << 10U) | (((pixel >> 11U) & 0x1FU) << 5U) | ((pixel >> 3U) & 0x1FU);
    };
    bool any = false;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        if (!counted.empty() && (i >= counted.size() || counted[i] == 0)) continue;
        ++count[cellOf(pixels[i])];
        any = true;
    }
    if (!any) return std::nullopt;
    const auto fullest = static_cast<std::uint32_t>(std::ranges::max_element(count) - count.begin());
    std::uint64_t red = 0;
    std::uint64_t green = 0;
    std::uint64_t blue = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        if (!counted.empty() && (i >= counted.size() || counted[i] == 0)) continue;
        if (cellOf(pixels[i]) != fullest) continue;
        red += (pixels[i] >> 16U) & 0xFFU;
        green += (pixels[i] >> 8U) & 0xFFU;
        blue += pixels[i] & 0xFFU;
    }
    const std::uint64_t n = count[fullest];
    return static_cast<std::uint32_t>(((red / n) << 16U) | ((green / n) << 8U) | (blue / n));
}

int rowsPerRequest(int width, std::uint64_t maxRequestBytes) {
    if (width <= 0 || maxRequestBytes <= putImageHeader) return 1;
    const std::uint64_t rows = (maxRequestBytes - putImageHeader) / (static_cast<std::uint64_t>(width) * 4);
    return static_cast<int>(std::clamp<std::uint64_t>(rows, 1, 1U << 15U));
}

int hintedSide(int stated, int width, int height, int least, int most) {
    int fixed = stated;
    if (width == stated && height != stated) fixed = height;
    if (height == stated && width != stated) fixed = width;
    return std::clamp(fixed, least, std::max(least, most));
}

// Everything of the tray on its thread, where alone it is used.
struct X11Tray::State {
    X11Thread& thread;
    TaskQueue& main;
    std::string display;
    int side;
    int largestSide;
    Naming naming;
    std::weak_ptr<Listener> listener; // on the main thread: gone with the tray

    std::unique_ptr<X11Connection> x;
    SourceHandle source;
    Render render;
    bool readDue = false; // a read posted after a send
    TimerHandle reopenDue;
    double reopenWait = reopenPause;

    std::uint32_t owner = 0;    // the selection's owner followed; 0: none
    std::uint32_t window = 0;   // the icon's window; 0: none
    std::uint32_t visual = 0;   // its visual
    std::uint32_t colormap = 0; // its colormap, where it is not the screen's
    std::uint32_t parent = 0;   // its parent, as the server last told
    int width = 0;              // its size, as the server last told
    int height = 0;
    int hinted = 0;             // the side its size hints state; 0: none yet
    bool mapped = false;
    bool wanted = false; // shown: in the tray whenever one is there
    bool docked = false;
    int dockRequests = 0; // sent since the icon was last docked
    int withdrawals = 0;  // reparentings to the root of our own not yet told back
    TimerHandle dockDue;
    // The icon's parent and its ancestors up to the root's child, whose moves move the icon
    // on the screen with no event of its own.
    std::vector<std::uint32_t> ancestors;

    TrayPixels picture;
    bool repaintDue = false;
    bool rereadDue = false;
    TimerHandle settleDue;
    std::chrono::steady_clock::time_point settled;
    TimerHandle checkDue; // a reading again, after the tray has drawn what it showed
    int checksLeft = 0;
    std::optional<TrayReading> told;

    State(X11Thread& on, TaskQueue& mainQueue, std::string displayName, int sideLength, int largestLength,
          Naming names, std::weak_ptr<Listener> hearer)
        : thread(on), main(mainQueue), display(std::move(displayName)), side(sideLength), largestSide(largestLength),
          naming(std::move(names)), listener(std::move(hearer)) {}

    [[nodiscard]] xcb_connection_t* raw() const { return x->raw(); }
    [[nodiscard]] std::uint32_t root() const { return x->root(); }
    [[nodiscard]] bool usable() const { return x && !x->broken(); }

    // Runs `work` on the thread, then reads the events xcb took in while a round trip waited
    // (which no readable socket tells of), then opens the connection again if it broke.
    template <typename Work> void act(Work work) {
        work();
        while (usable()) {
            const Reply<xcb_generic_event_t> queued{xcb_poll_for_queued_event(raw())};
            if (!queued) break;
            read(queued.get());
        }
        if (x && x->broken()) lost();
    }
    template <typename Tell> void toMain(Tell tell) {
        main.post([weak = listener, tell = std::move(tell)] {
            if (const auto to = weak.lock()) tell(*to);
        });
    }

    void open();
    void lost();
    void end();
    void send();
    void read(const xcb_generic_event_t* first = nullptr);
    void hear(const xcb_generic_event_t* event, Heard& heard);

    void askOwner();
    void follow(std::uint32_t newOwner);
    [[nodiscard]] std::uint32_t trayVisual();
    void ensureWindow();
    void dropWindow();
    void forgetWindow();
    void writeInfo();
    void writeHints(int length);
    void dock();
    void retryDockSoon();
    void withdraw();
    void updateDocked();
    void followAncestors();

    void settleSoon();
    void settle();
    void paint();
    void putImage(xcb_drawable_t drawable, xcb_gcontext_t gc, int x0, int y0, int w, int h,
                  const std::vector<std::uint32_t>& words);
    [[nodiscard]] TrayReading reading();
    [[nodiscard]] std::optional<std::uint32_t> background(const TrayPlace& place);
    void tell(bool onlyChanged = false);
    void checkLater();
};

// --- The connection

void X11Tray::State::open() {
    x = X11Connection::open(display);
    if (!x) {
        reopenDue = thread.postAfter(reopenWait, [this] { open(); });
        reopenWait = std::min(reopenWait * 2, longestReopenPause);
        return;
    }
    reopenWait = reopenPause;
    x->intern({selectionName, "MANAGER", "_NET_SYSTEM_TRAY_OPCODE", "_NET_SYSTEM_TRAY_VISUAL",
               "_NET_SYSTEM_TRAY_COLORS", "_XEMBED_INFO", "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_PID"});
    render = Render::query(raw());
    // A tray that takes the selection says so to the root's structure listeners.
    const std::uint32_t rootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(raw(), root(), XCB_CW_EVENT_MASK, &rootEvents);
    source = watchReadablePaced(thread.watching(), xcb_get_file_descriptor(raw()), eventPause,
                                [this] { act([this] { read(); }); });
    askOwner();
    if (wanted && owner != 0) dock();
    send(); // and a read of the events that came during the round trips above
}

void X11Tray::State::lost() {
    logger().info("the connection of the XEmbed tray icon broke: opened again in " +
                  std::to_string(static_cast<int>(reopenWait)) + " s");
    source.cancel();
    dockDue.cancel();
    settleDue.cancel();
    checkDue.cancel();
    x.reset(); // the server frees what the icon had on it
    owner = 0;
    window = 0;
    colormap = 0;
    parent = 0;
    mapped = false;
    docked = false;
    dockRequests = 0;
    withdrawals = 0;
    ancestors.clear();
    tell();
    reopenDue = thread.postAfter(reopenWait, [this] { open(); });
    reopenWait = std::min(reopenWait * 2, longestReopenPause);
}

void X11Tray::State::end() {
    reopenDue.cancel();
    dockDue.cancel();
    settleDue.cancel();
    checkDue.cancel();
    source.cancel();
    if (usable()) dropWindow();
    x.reset();
}

// Sends what was asked. xcb may read what the server sent meanwhile while it writes, where no
// readable socket tells of it: it is read on the next turn.
void X11Tray::State::send() {
    if (!x) return;
    xcb_flush(raw());
    if (readDue) return;
    readDue = true;
    thread.post([this] {
        readDue = false;
        if (x) act([this] { read(); });
    });
}

// --- The selection's owner

void X11Tray::State::askOwner() {
    if (!usable()) return;
    const Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(raw(), xcb_get_selection_owner(raw(), x->atom(selectionName)), nullptr));
    if (!reply) return; // broken: opened again
    follow(reply->owner);
}

void X11Tray::State::follow(std::uint32_t newOwner) {
    if (newOwner == owner) return; // the same tray: a MANAGER that changed nothing
    owner = newOwner;
    dockRequests = 0;
    dockDue.cancel();
    if (owner != 0) {
        // Its going, and the colours it states. Asked of a window that may be gone already: the
        // error that then comes says so, and the owner is asked again.
        const std::uint32_t trayEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(raw(), owner, XCB_CW_EVENT_MASK, &trayEvents);
        send();
    }
    updateDocked(); // the icon may be in the new owner's windows already
    if (owner != 0 && wanted && !docked) dock();
    rereadDue = true;
    settleSoon();
}

std::uint32_t X11Tray::State::trayVisual() {
    if (owner == 0) return 0;
    const auto stated = items(raw(), owner, x->atom("_NET_SYSTEM_TRAY_VISUAL"), XCB_ATOM_VISUALID, /*maxItems=*/1);
    return stated.empty() ? 0 : stated.front();
}

// --- The icon's window

void X11Tray::State::ensureWindow() {
    xcb_connection_t* connection = raw();
    const xcb_screen_t* screen = X11Pixels::screenOf(connection, root());
    if (!screen) return;
    // The tray's visual where it is one of 32-bit ARGB words; else the screen's, over the
    // tray's background.
    xcb_visualid_t wantedVisual = screen->root_visual;
    const auto asked = X11Pixels::findVisual(connection, root(), trayVisual());
    if (asked.type && asked.depth == 32 && X11Pixels::wordsAreArgb(asked.type) &&
        X11Pixels::bitsPerPixel(connection, 32) == 32)
        wantedVisual = asked.type->visual_id;
    if (window != 0 && wantedVisual == visual) return;
    dropWindow();
    forgetWindow();

    width = height = side;
    window = xcb_generate_id(connection);
    visual = wantedVisual;
    const std::uint32_t eventMask = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                    XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_ENTER_WINDOW |
                                    XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_POINTER_MOTION |
                                    XCB_EVENT_MASK_PROPERTY_CHANGE;
    const auto length = static_cast<std::uint16_t>(side);
    // Override-redirect: a window manager leaves it alone on the root between trays.
    if (visual == screen->root_visual) {
        const std::array<std::uint32_t, 3> values{XCB_BACK_PIXMAP_PARENT_RELATIVE, 1, eventMask};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root(), 0, 0, length, length, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                          XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values.data());
    } else {
        // Kept while the window lives: a tray makes its embedder in the icon's visual and colormap,
        // and a colormap freed is the window's no more.
        colormap = xcb_generate_id(connection);
        xcb_create_colormap(connection, XCB_COLORMAP_ALLOC_NONE, colormap, root(), visual);
        const std::array<std::uint32_t, 5> values{0, 0, 1, eventMask, colormap};
        xcb_create_window(connection, 32, window, root(), 0, 0, length, length, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK |
                              XCB_CW_COLORMAP,
                          values.data());
    }
    writeInfo();
    writeHints(side);
    const auto text = [&](xcb_atom_t property, xcb_atom_t type, const std::string& value) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                            static_cast<std::uint32_t>(value.size()), value.data());
    };
    if (!naming.windowClass.empty()) text(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, naming.windowClass);
    text(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, naming.name);
    text(x->atom("_NET_WM_NAME"), x->atom("UTF8_STRING"), naming.name);
    text(XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, naming.host);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, x->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &naming.pid);
    send();
}

void X11Tray::State::writeInfo() {
    if (window == 0) return;
    xcb_change_property(raw(), XCB_PROP_MODE_REPLACE, window, x->atom("_XEMBED_INFO"), x->atom("_XEMBED_INFO"), 32,
                        xembedInfo.size(), xembedInfo.data());
}

// A tray that makes a socket for each icon sizes it by these hints: a square of `length`.
void X11Tray::State::writeHints(int length) {
    if (window == 0 || length == hinted) return;
    hinted = length;
    std::array<std::uint32_t, 18> hints{};
    hints[0] = (1U << 4) | (1U << 8); // PMinSize, PBaseSize
    hints[5] = hints[6] = static_cast<std::uint32_t>(length);   // min
    hints[15] = hints[16] = static_cast<std::uint32_t>(length); // base
    xcb_change_property(raw(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        hints.size(), hints.data());
    send();
}

void X11Tray::State::dropWindow() {
    if (window == 0) return;
    xcb_destroy_window(raw(), window); // gone already where a tray destroyed it: an error, dropped
    send();
    forgetWindow();
}

void X11Tray::State::forgetWindow() {
    if (colormap != 0 && usable()) xcb_free_colormap(raw(), colormap);
    colormap = 0;
    window = 0;
    hinted = 0;
    parent = x ? root() : 0;
    docked = false;
    mapped = false;
    withdrawals = 0;
}

// Out of the tray: unmapped and back on the root, where a tray takes it for gone.
void X11Tray::State::withdraw() {
    if (window == 0 || !usable()) return;
    xcb_unmap_window(raw(), window);
    if (parent != root()) {
        xcb_reparent_window(raw(), window, root(), 0, 0);
        ++withdrawals;
    }
    send();
    docked = false;
}

void X11Tray::State::dock() {
    if (!wanted || owner == 0 || !usable()) return;
    ensureWindow();
    if (window == 0) return;
    updateDocked();
    if (docked) return;
    if (withdrawals > 0) return; // asked once our own reparenting to the root is told back
    if (dockRequests >= maxDockRequests) return;
    if (++dockRequests == maxDockRequests)
        logger().info("the XEmbed tray has not taken the icon after " + std::to_string(maxDockRequests) +
                      " requests; it is asked again when another tray comes or it hands the icon back");
    writeInfo(); // as it was written, whatever another client made of it
    writeHints(side); // the icon's own side in each new place
    (void)X11Window::sendClientMessage(raw(), owner, owner, x->atom("_NET_SYSTEM_TRAY_OPCODE"),
                                       {XCB_CURRENT_TIME, requestDock, window, 0, 0}, XCB_EVENT_MASK_NO_EVENT);
    send();
    dockDue.cancel();
    dockDue = thread.postAfter(dockRetry, [this] {
        act([this] {
            if (!wanted || docked || !usable()) return;
            askOwner(); // a tray that went without a word, or another that came
            dock();
        });
    });
}

// Handed back, or destroyed: asked for again after a moment, so that a tray that always
// hands it back is not asked as fast as it answers.
void X11Tray::State::retryDockSoon() {
    dockDue.cancel();
    dockDue = thread.postAfter(dockRetry / 4, [this] { act([this] { dock(); }); });
}

// Docked: the icon's parent, as the server told, is one of the owner's client's windows. A
// tray's XEMBED_EMBEDDED_NOTIFY adds nothing to that, and another client may send one.
void X11Tray::State::updateDocked() {
    const bool was = docked;
    const std::uint32_t mask = xcb_get_setup(raw())->resource_id_mask;
    const bool inOwners = parent != 0 && parent != root() && clientOf(parent, mask) == clientOf(owner, mask);
    docked = wanted && owner != 0 && window != 0 && inOwners;
    if (docked && !was) {
        dockRequests = 0;
        dockDue.cancel();
    }
    if (docked != was) rereadDue = true;
}

// The icon's ancestors are followed from their parent down to the root's child; those no
// longer its ancestors are no longer followed (but for the tray's own window).
void X11Tray::State::followAncestors() {
    for (const std::uint32_t old : ancestors) {
        if (old == owner) continue;
        const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(raw(), old, XCB_CW_EVENT_MASK, &none); // gone already: an error, dropped
    }
    ancestors.clear();
    std::uint32_t at = window != 0 ? parent : 0;
    while (at != 0 && at != root() && ancestors.size() < maxAncestors) {
        const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY | (at == owner ? std::uint32_t{XCB_EVENT_MASK_PROPERTY_CHANGE} : 0U);
        xcb_change_window_attributes(raw(), at, XCB_CW_EVENT_MASK, &events);
        ancestors.push_back(at);
        const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(raw(), xcb_query_tree(raw(), at), nullptr));
        if (!tree) break; // gone: its going is told
        at = tree->parent;
    }
    send();
}

// --- Events

void X11Tray::State::read(const xcb_generic_event_t* first) {
    if (!usable()) return;
    Heard heard;
    if (first) hear(first, heard);
    while (const Reply<xcb_generic_event_t> event{xcb_poll_for_event(raw())}) hear(event.get(), heard);
    if (x->broken()) return; // opened again by `act`
    // A tray destroyed the window it held the icon in, and the icon with it.
    if (heard.windowGone) forgetWindow();
    if (heard.owner) askOwner();
    if (heard.info && window != 0) {
        // Another client's change, or the echo of our own: written again where it differs.
        const auto info = items(raw(), window, x->atom("_XEMBED_INFO"), x->atom("_XEMBED_INFO"), /*maxItems=*/2);
        if (info.size() != xembedInfo.size() || !std::ranges::equal(info, xembedInfo)) {
            writeInfo();
            send();
        }
    }
    if (heard.docking || heard.windowGone || heard.ancestry) followAncestors();
    if (heard.docking || heard.windowGone) {
        updateDocked();
        if (wanted && !docked && owner != 0 && (parent == root() || window == 0)) retryDockSoon();
    }
    if (heard.repaint) repaintDue = true;
    if (heard.reread) rereadDue = true;
    if (!heard.presses.empty()) {
        // Where the icon is when it is pressed: read now, told before the press.
        settleDue.cancel();
        settle();
        for (const std::uint32_t time : heard.presses)
            toMain([time](const Listener& to) {
                if (to.pressed) to.pressed(time);
            });
    } else {
        settleSoon();
    }
    if (heard.pointer)
        toMain([at = *heard.pointer](const Listener& to) {
            if (to.pointer) to.pointer(at);
        });
}

void X11Tray::State::hear(const xcb_generic_event_t* event, Heard& heard) {
    const std::uint8_t kind = X11Window::eventKind(event->response_type);
    const bool sent = X11Window::sentByClient(event->response_type);
    const auto* bytes = static_cast<const void*>(event);
    switch (kind) {
    case 0: { // an error: a window whose events were asked for was gone by then
        const auto* error = static_cast<const xcb_generic_error_t*>(bytes);
        if (error->error_code == XCB_WINDOW && error->resource_id == owner && owner != 0) heard.owner = true;
        return;
    }
    case XCB_CLIENT_MESSAGE: { // always sent by a client
        const auto* message = static_cast<const xcb_client_message_event_t*>(bytes);
        if (message->type == x->atom("MANAGER") && message->data.data32[1] == x->atom(selectionName))
            heard.owner = true; // asked of the server, which alone says who owns it
        return;
    }
    case XCB_DESTROY_NOTIFY: {
        if (sent) return;
        const xcb_window_t gone = static_cast<const xcb_destroy_notify_event_t*>(bytes)->window;
        if (gone == owner && owner != 0) heard.owner = true;
        if (gone == window && window != 0) heard.windowGone = true;
        return;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto* reparent = static_cast<const xcb_reparent_notify_event_t*>(bytes);
        if (!sent && std::ranges::find(ancestors, reparent->window) != ancestors.end()) {
            heard.ancestry = true;
            heard.reread = true;
            return;
        }
        if (sent || reparent->window != window || window == 0) return;
        parent = reparent->parent;
        if (parent == root()) {
            if (withdrawals > 0) {
                --withdrawals; // our own
                if (withdrawals == 0 && wanted) thread.post([this] { act([this] { dock(); }); });
            } else if (mapped) {
                // A tray let it go (it ended, or handed it back): not left on the desktop.
                xcb_unmap_window(raw(), window);
                send();
            }
        }
        heard.docking = true;
        heard.reread = true;
        return;
    }
    case XCB_MAP_NOTIFY:
        if (sent || static_cast<const xcb_map_notify_event_t*>(bytes)->window != window || window == 0) return;
        mapped = true;
        if (parent == root() && !docked) {
            // Mapped on the root (a tray that ended mapped it there): not left on the desktop.
            xcb_unmap_window(raw(), window);
            send();
        }
        heard.reread = true;
        heard.repaint = true;
        return;
    case XCB_UNMAP_NOTIFY:
        if (sent || static_cast<const xcb_unmap_notify_event_t*>(bytes)->window != window || window == 0) return;
        mapped = false;
        heard.reread = true;
        return;
    case XCB_CONFIGURE_NOTIFY: {
        const auto* configure = static_cast<const xcb_configure_notify_event_t*>(bytes);
        if (!sent && std::ranges::find(ancestors, configure->window) != ancestors.end()) {
            heard.reread = true; // the icon moved on the screen
            return;
        }
        if (sent || configure->window != window || window == 0) return;
        if (configure->width != width || configure->height != height) heard.repaint = true;
        width = configure->width;
        height = configure->height;
        heard.reread = true;
        return;
    }
    case XCB_EXPOSE: {
        const auto* expose = static_cast<const xcb_expose_event_t*>(bytes);
        if (sent || expose->window != window || window == 0) return;
        if (expose->count == 0) heard.repaint = true;
        heard.reread = true;
        return;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto* property = static_cast<const xcb_property_notify_event_t*>(bytes);
        if (sent) return;
        if (property->window == window && window != 0 && property->atom == x->atom("_XEMBED_INFO")) heard.info = true;
        if (property->window != owner || owner == 0) return;
        if (property->atom == x->atom("_NET_SYSTEM_TRAY_COLORS")) heard.reread = true;
        if (property->atom == x->atom("_NET_SYSTEM_TRAY_VISUAL") && wanted && window != 0) {
            // A visual of another depth takes another window: the icon docks again in it.
            const std::uint32_t before = window;
            ensureWindow();
            if (window != before) {
                docked = false;
                dock();
            }
        }
        return;
    }
    case XCB_BUTTON_PRESS: {
        const auto* press = static_cast<const xcb_button_press_event_t*>(bytes);
        if (sent || press->event != window || window == 0) return;
        heard.pointer = std::optional<std::array<int, 2>>{}; // the tool tip goes
        if (press->detail == XCB_BUTTON_INDEX_1) heard.presses.push_back(press->time);
        return; // other buttons: nothing, as the icon has no menu
    }
    case XCB_LEAVE_NOTIFY:
        if (sent || static_cast<const xcb_leave_notify_event_t*>(bytes)->event != window || window == 0) return;
        heard.pointer = std::optional<std::array<int, 2>>{};
        return;
    case XCB_ENTER_NOTIFY:
    case XCB_MOTION_NOTIFY: {
        // Enter and motion carry the same fields where they matter here.
        const auto* motion = static_cast<const xcb_motion_notify_event_t*>(bytes);
        if (sent || motion->event != window || window == 0) return;
        heard.pointer = std::array<int, 2>{motion->root_x, motion->root_y};
        return;
    }
    default:
        return; // the keyboard's and the pointer's mappings, which every client is sent
    }
}

// --- Drawing and reading, at most every `settlePause`

void X11Tray::State::settleSoon() {
    if (!repaintDue && !rereadDue) return;
    if (settleDue.pending()) return;
    const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - settled).count();
    if (since >= settlePause) {
        settle();
        return;
    }
    settleDue = thread.postAfter(settlePause - since, [this] { act([this] { settle(); }); });
}

void X11Tray::State::settle() {
    settled = std::chrono::steady_clock::now();
    if (docked) writeHints(hintedSide(hinted, width, height, side, largestSide));
    if (std::exchange(repaintDue, false)) paint();
    if (std::exchange(rereadDue, false)) {
        tell();
        checksLeft = static_cast<int>(checkPauses.size());
        checkLater();
    }
}

// A tray may draw its background behind the icon a while after it placed or exposed it: read
// again after each of `checkPauses`, told where that changed.
void X11Tray::State::checkLater() {
    checkDue.cancel();
    if (checksLeft == 0) return;
    const double pause = checkPauses[checkPauses.size() - static_cast<std::size_t>(checksLeft)];
    checkDue = thread.postAfter(pause, [this] {
        act([this] {
            --checksLeft;
            tell(/*onlyChanged=*/true);
            checkLater();
        });
    });
}

// The picture in the middle of the window, cut to its size; the rest cleared to the tray's
// background (or, in the tray's ARGB visual, left clear for the tray to show).
void X11Tray::State::paint() {
    if (!usable() || window == 0 || !mapped || picture.argb.empty() || width <= 0 || height <= 0) return;
    xcb_connection_t* connection = raw();
    const int w = std::min(picture.width, width);
    const int h = std::min(picture.height, height);
    const int fromX = (picture.width - w) / 2;
    const int fromY = (picture.height - h) / 2;
    std::vector<std::uint32_t> words;
    words.reserve(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const auto line = picture.argb.begin() + static_cast<std::ptrdiff_t>((fromY + y) * picture.width + fromX);
        words.insert(words.end(), line, line + w);
    }
    const int x0 = (width - w) / 2;
    const int y0 = (height - h) / 2;
    const xcb_screen_t* screen = X11Pixels::screenOf(connection, root());
    xcb_clear_area(connection, /*exposures=*/0, window, 0, 0, 0, 0); // the whole window
    if (screen && visual != screen->root_visual) {
        // The tray's ARGB visual: the picture as it is, the rest clear for the tray to show.
        const xcb_gcontext_t gc = xcb_generate_id(connection);
        xcb_create_gc(connection, gc, window, 0, nullptr);
        putImage(window, gc, x0, y0, w, h, words);
        xcb_free_gc(connection, gc);
    } else if (render.argb != 0 && render.formatOf(visual) != 0) {
        // Over the tray's background, which the window shows where it is cleared.
        const xcb_pixmap_t pixmap = xcb_generate_id(connection);
        xcb_create_pixmap(connection, 32, pixmap, window, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h));
        const xcb_gcontext_t gc = xcb_generate_id(connection);
        xcb_create_gc(connection, gc, pixmap, 0, nullptr);
        putImage(pixmap, gc, 0, 0, w, h, words);
        const xcb_render_picture_t drawn = xcb_generate_id(connection);
        xcb_render_create_picture(connection, drawn, pixmap, render.argb, 0, nullptr);
        const xcb_render_picture_t target = xcb_generate_id(connection);
        xcb_render_create_picture(connection, target, window, render.formatOf(visual), 0, nullptr);
        xcb_render_composite(connection, XCB_RENDER_PICT_OP_OVER, drawn, XCB_RENDER_PICTURE_NONE, target, 0, 0, 0, 0,
                             static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0), static_cast<std::uint16_t>(w),
                             static_cast<std::uint16_t>(h));
        xcb_render_free_picture(connection, target);
        xcb_render_free_picture(connection, drawn);
        xcb_free_gc(connection, gc);
        xcb_free_pixmap(connection, pixmap);
    } else {
        static bool said = false;
        if (!said) logger().error("the X server has no RENDER extension: the tray icon cannot be drawn");
        said = true;
    }
    send();
}

// In strips, each within the server's longest request.
void X11Tray::State::putImage(xcb_drawable_t drawable, xcb_gcontext_t gc, int x0, int y0, int w, int h,
                              const std::vector<std::uint32_t>& words) {
    xcb_connection_t* connection = raw();
    const int rows = rowsPerRequest(w, std::uint64_t{xcb_get_maximum_request_length(connection)} * 4);
    for (int top = 0; top < h; top += rows) {
        const int count = std::min(rows, h - top);
        const auto strip = std::span(words).subspan(static_cast<std::size_t>(top) * w, static_cast<std::size_t>(count) * w);
        const std::vector<std::uint8_t> bytes = X11Pixels::serverWords(connection, strip);
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, gc, static_cast<std::uint16_t>(w),
                      static_cast<std::uint16_t>(count), static_cast<std::int16_t>(x0),
                      static_cast<std::int16_t>(y0 + top), 0, 32, static_cast<std::uint32_t>(bytes.size()),
                      bytes.data());
    }
}

TrayReading X11Tray::State::reading() {
    TrayReading now;
    if (!usable()) return now;
    now.present = owner != 0;
    now.window = window;
    now.width = width;
    now.height = height;
    if (owner == 0) return now;
    // Foreground, error, warning and success, each as 16-bit red, green and blue: only a
    // whole statement is taken.
    const auto stated = items(raw(), owner, x->atom("_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL, /*maxItems=*/12);
    if (stated.size() == 12)
        now.foreground = std::array{static_cast<std::uint16_t>(stated[0]), static_cast<std::uint16_t>(stated[1]),
                                    static_cast<std::uint16_t>(stated[2])};
    if (window == 0 || !docked || !mapped) return now;
    const Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
        raw(), xcb_translate_coordinates(raw(), window, root(), 0, 0), nullptr));
    if (!at) return now;
    now.place = {.x = at->dst_x, .y = at->dst_y, .width = width, .height = height};
    now.background = background(now.place);
    return now;
}

// The colour most of the screen shows in the middle of `place` (at most `readSide` square),
// where the picture leaves it clear.
std::optional<std::uint32_t> X11Tray::State::background(const TrayPlace& place) {
    xcb_connection_t* connection = raw();
    const xcb_screen_t* screen = X11Pixels::screenOf(connection, root());
    if (!screen) return std::nullopt;
    const auto rootVisual = X11Pixels::findVisual(connection, root(), screen->root_visual);
    if (!rootVisual.type || rootVisual.type->_class != XCB_VISUAL_CLASS_TRUE_COLOR) return std::nullopt;
    if (X11Pixels::bitsPerPixel(connection, rootVisual.depth) != 32) return std::nullopt;
    const int w = std::min(place.width, readSide);
    const int h = std::min(place.height, readSide);
    const int left = std::max(place.x + (place.width - w) / 2, 0);
    const int top = std::max(place.y + (place.height - h) / 2, 0);
    const int right = std::min(place.x + (place.width + w) / 2, int{screen->width_in_pixels});
    const int bottom = std::min(place.y + (place.height + h) / 2, int{screen->height_in_pixels});
    if (right <= left || bottom <= top) return std::nullopt;
    const Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), static_cast<std::int16_t>(left),
                      static_cast<std::int16_t>(top), static_cast<std::uint16_t>(right - left),
                      static_cast<std::uint16_t>(bottom - top), ~0U),
        nullptr));
    if (!image) return std::nullopt;
    const auto columns = static_cast<std::size_t>(right - left);
    std::vector<std::uint32_t> pixels = X11Pixels::wordsOf(
        connection, std::span(xcb_get_image_data(image.get()),
                              static_cast<std::size_t>(xcb_get_image_data_length(image.get()))));
    pixels.resize(std::min(pixels.size(), columns * static_cast<std::size_t>(bottom - top)));
    // The picture's own pixels are not the tray's: only those it leaves clear count.
    const int pictureX = place.x + (place.width - std::min(picture.width, place.width)) / 2 -
                         (picture.width - std::min(picture.width, place.width)) / 2;
    const int pictureY = place.y + (place.height - std::min(picture.height, place.height)) / 2 -
                         (picture.height - std::min(picture.height, place.height)) / 2;
    std::vector<std::uint8_t> clear(pixels.size(), 1);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = X11Pixels::rgbOf(*rootVisual.type, pixels[i]);
        const int px = left + static_cast<int>(i % columns) - pictureX;
        const int py = top + static_cast<int>(i / columns) - pictureY;
        if (px >= 0 && py >= 0 && px < picture.width && py < picture.height &&
            (picture.argb[static_cast<std::size_t>(py * picture.width + px)] >> 24U) != 0)
            clear[i] = 0;
    }
    return mostCommonColour(pixels, clear);
}

// Told whenever something may have changed (an exposure may have brought the tray's new
// background), at most every `settlePause` in a storm; with `onlyChanged`, where it differs
// from what was told last.
void X11Tray::State::tell(bool onlyChanged) {
    TrayReading now = reading();
    if (onlyChanged && told == now) return;
    told = now;
    toMain([now = std::move(now)](const Listener& to) {
        if (to.changed) to.changed(now);
    });
}

// --- The main thread's side

X11Tray::X11Tray(TaskQueue& main, std::string display, int side, int largestSide, Naming naming, Listener listener)
    : thread_(std::make_unique<X11Thread>("com.velkaro.x11-tray")),
      listener_(std::make_shared<Listener>(std::move(listener))),
      state_(std::make_shared<State>(*thread_, main, std::move(display), side, largestSide, std::move(naming),
                                     listener_)) {
    if (state_->display.empty()) return;
    thread_->post([state = state_.get()] { state->act([state] { state->open(); }); });
}

X11Tray::~X11Tray() {
    // The window goes on the thread, within a moment where the server answers; the thread's
    // connection is cut where it does not.
    thread_->post([state = state_.get()] { state->end(); });
    thread_->end([state = std::move(state_)]() mutable { state.reset(); }, /*graceSeconds=*/0.5);
}

void X11Tray::show() {
    thread_->post([state = state_.get()] {
        state->act([state] {
            if (state->wanted) return;
            state->wanted = true;
            if (state->owner != 0) state->dock();
        });
    });
}

void X11Tray::hide() {
    thread_->post([state = state_.get()] {
        state->act([state] {
            if (!state->wanted) return;
            state->wanted = false;
            state->dockDue.cancel();
            state->withdraw();
            state->rereadDue = true;
            state->settleSoon();
        });
    });
}

void X11Tray::setPicture(TrayPixels picture) {
    thread_->post([state = state_.get(), picture = std::move(picture)]() mutable {
        state->act([&] {
            if (picture == state->picture) return;
            state->picture = std::move(picture);
            state->repaintDue = true;
            state->rereadDue = true;
            state->settleSoon();
        });
    });
}

void X11Tray::refresh() {
    thread_->post([state = state_.get()] {
        state->act([state] {
            state->rereadDue = true;
            state->settleSoon();
        });
    });
}

} // namespace velkaro
