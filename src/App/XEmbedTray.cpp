#include "App/XEmbedTray.hpp"

#include "Platform/Log.hpp"
#include "Platform/PacedReadable.hpp"
#include "Platform/X11Connection.hpp"
#include "Platform/X11Window.hpp"
#include "Platform/XcbReply.hpp"
#include "UI/ToolkitX11.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QToolTip>
#include <QWindow>

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

namespace velkaro {
namespace {

constexpr std::string_view selectionName = "_NET_SYSTEM_TRAY_S0";
constexpr std::uint32_t requestDock = 0;     // SYSTEM_TRAY_REQUEST_DOCK
constexpr std::uint32_t embeddedNotify = 0;  // XEMBED_EMBEDDED_NOTIFY
constexpr std::uint32_t xembedMapped = 1;    // of _XEMBED_INFO's flags
constexpr double logSettle = 1.0;            // seconds a tray's state holds before it is logged

const Logger& logger() {
    static const Logger log("StatusItem");
    return log;
}

template <typename T> using Reply = XcbReply<T>;

// The scale of the screen the icon is drawn for.
double screenRatio() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

// The visual of `id` on the screen of `root`, with its depth; none where the screen has none.
struct FoundVisual {
    const xcb_visualtype_t* type = nullptr;
    std::uint8_t depth = 0;
};
FoundVisual findVisual(xcb_connection_t* connection, xcb_window_t root, xcb_visualid_t id) {
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem; xcb_screen_next(&screens)) {
        if (screens.data->root != root) continue;
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem; xcb_depth_next(&depths))
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
                if (visuals.data->visual_id == id) return {visuals.data, depths.data->depth};
    }
    return {};
}

const xcb_screen_t* screenOf(xcb_connection_t* connection, xcb_window_t root) {
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem; xcb_screen_next(&screens))
        if (screens.data->root == root) return screens.data;
    return nullptr;
}

// The bits a pixel of `depth` takes in an image; 0 where the server has no such format.
int bitsPerPixel(xcb_connection_t* connection, std::uint8_t depth) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
        if (formats.data->depth == depth) return formats.data->bits_per_pixel;
    return 0;
}

// A true-colour visual whose pixels are 0xAARRGGBB words (alpha where the depth is 32): the
// layout of a premultiplied ARGB32 image.
bool wordsAreArgb(const xcb_visualtype_t* visual) {
    return visual && visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR && visual->red_mask == 0xff0000 &&
           visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
}

// `image` (ARGB32 premultiplied) as the server's 32-bit words, in its byte order.
std::vector<std::uint8_t> serverWords(xcb_connection_t* connection, const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const bool lsb = xcb_get_setup(connection)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(argb.width()) * argb.height() * 4);
    std::size_t at = 0;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const std::uint32_t word = line[x];
            for (int i = 0; i < 4; ++i)
                bytes[at++] = static_cast<std::uint8_t>(word >> (8 * (lsb ? i : 3 - i)));
        }
    }
    return bytes;
}

// The colour of the pixel at `at` on the screen of `root`, as the server shows it; none where
// the screen's format is not one of 32-bit true-colour pixels.
std::optional<QColor> screenPixel(xcb_connection_t* connection, xcb_window_t root, QPoint at) {
    const xcb_screen_t* screen = screenOf(connection, root);
    if (!screen) return std::nullopt;
    const FoundVisual visual = findVisual(connection, root, screen->root_visual);
    if (!visual.type || visual.type->_class != XCB_VISUAL_CLASS_TRUE_COLOR) return std::nullopt;
    if (bitsPerPixel(connection, visual.depth) != 32) return std::nullopt;
    const Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<std::int16_t>(at.x()),
                      static_cast<std::int16_t>(at.y()), 1, 1, ~0U),
        nullptr));
    if (!image || xcb_get_image_data_length(image.get()) < 4) return std::nullopt;
    const std::uint8_t* bytes = xcb_get_image_data(image.get());
    const std::uint32_t pixel = xcb_get_setup(connection)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST
                                    ? bytes[0] | (bytes[1] << 8U) | (bytes[2] << 16U) | (std::uint32_t{bytes[3]} << 24U)
                                    : (std::uint32_t{bytes[0]} << 24U) | (bytes[1] << 16U) | (bytes[2] << 8U) | bytes[3];
    const auto channel = [pixel](std::uint32_t mask) {
        if (mask == 0) return 0;
        const auto value = (pixel & mask) >> std::countr_zero(mask);
        const auto top = mask >> std::countr_zero(mask);
        return static_cast<int>(value * 255 / top);
    };
    return QColor(channel(visual.type->red_mask), channel(visual.type->green_mask), channel(visual.type->blue_mask));
}

// The WM_CLASS the toolkit gives the application's windows, read off a window it makes for
// the purpose, so that desktops and task bars take the icon for the application's.
std::string toolkitWindowClass() {
    xcb_connection_t* connection = toolkitXcbConnection();
    if (!connection) return {};
    QWindow probe;
    probe.create();
    // On the toolkit's own connection, which made the window: answered after it is made.
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, /*_delete=*/0, static_cast<xcb_window_t>(probe.winId()), XCB_ATOM_WM_CLASS,
                         XCB_ATOM_STRING, /*long_offset=*/0, /*long_length=*/256),
        nullptr));
    if (!reply || reply->format != 8) return {};
    return {static_cast<const char*>(xcb_get_property_value(reply.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
}

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// A window's client: the part of its id the server gave the client that made it.
std::uint32_t clientOf(std::uint32_t window, std::uint32_t idMask) { return window & ~idMask; }

} // namespace

// What draws on the icon: the X RENDER formats where the server has the extension, which
// puts the picture over the tray's own background in a window of the screen's visual.
struct XEmbedTray::Drawing {
    bool render = false;
    xcb_render_pictformat_t argb = 0; // 32-bit ARGB
    std::vector<std::pair<xcb_visualid_t, xcb_render_pictformat_t>> visuals;

    [[nodiscard]] xcb_render_pictformat_t formatOf(xcb_visualid_t visual) const {
        for (const auto& [id, format] : visuals)
            if (id == visual) return format;
        return 0;
    }

    static std::unique_ptr<Drawing> query(xcb_connection_t* connection) {
        auto drawing = std::make_unique<Drawing>();
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_render_id);
        if (!extension || !extension->present) return drawing;
        const Reply<xcb_render_query_version_reply_t> version(xcb_render_query_version_reply(
            connection, xcb_render_query_version(connection, XCB_RENDER_MAJOR_VERSION, XCB_RENDER_MINOR_VERSION),
            nullptr));
        const Reply<xcb_render_query_pict_formats_reply_t> formats(
            xcb_render_query_pict_formats_reply(connection, xcb_render_query_pict_formats(connection), nullptr));
        if (!version || !formats) return drawing;
        for (auto it = xcb_render_query_pict_formats_formats_iterator(formats.get()); it.rem;
             xcb_render_pictforminfo_next(&it)) {
            const xcb_render_pictforminfo_t& info = *it.data;
            const xcb_render_directformat_t& direct = info.direct;
            if (info.type == XCB_RENDER_PICT_TYPE_DIRECT && info.depth == 32 && direct.alpha_shift == 24 &&
                direct.alpha_mask == 0xff && direct.red_shift == 16 && direct.red_mask == 0xff &&
                direct.green_shift == 8 && direct.green_mask == 0xff && direct.blue_shift == 0 && direct.blue_mask == 0xff)
                drawing->argb = info.id;
        }
        for (auto screens = xcb_render_query_pict_formats_screens_iterator(formats.get()); screens.rem;
             xcb_render_pictscreen_next(&screens))
            for (auto depths = xcb_render_pictscreen_depths_iterator(screens.data); depths.rem;
                 xcb_render_pictdepth_next(&depths))
                for (auto visuals = xcb_render_pictdepth_visuals_iterator(depths.data); visuals.rem;
                     xcb_render_pictvisual_next(&visuals))
                    drawing->visuals.emplace_back(visuals.data->visual, visuals.data->format);
        drawing->render = drawing->argb != 0;
        return drawing;
    }
};

std::unique_ptr<XEmbedTray> XEmbedTray::open(MainQueue& main, ReadableWatching& watching, const std::string& display,
                                             Listener listener) {
    auto questions = X11Connection::open(display);
    auto events = X11Connection::open(display);
    if (!questions || !events) return nullptr;
    std::unique_ptr<XEmbedTray> tray(new XEmbedTray(main, std::move(questions), std::move(events), std::move(listener)));
    tray->start(watching);
    return tray;
}

XEmbedTray::XEmbedTray(MainQueue& main, std::unique_ptr<X11Connection> questions,
                       std::unique_ptr<X11Connection> events, Listener listener)
    : main_(main), x_(std::move(questions)), events_(std::move(events)), listener_(std::move(listener)) {}

void XEmbedTray::start(ReadableWatching& watching) {
    x_->discardEventsOn(watching); // the questions' connection reads no events of its own
    x_->intern({selectionName, "MANAGER", "_NET_SYSTEM_TRAY_OPCODE", "_NET_SYSTEM_TRAY_VISUAL",
                "_NET_SYSTEM_TRAY_COLORS", "_XEMBED", "_XEMBED_INFO", "_NET_WM_NAME",
                "UTF8_STRING", "_NET_WM_PID"});
    // The atoms are the server's: the same on every connection. Round trips on the events'
    // connection come before it asks for any event.
    drawing_ = Drawing::query(events_->raw());
    // A tray that takes the selection says so to the root's structure listeners. Sent at
    // once: a tray that comes later is heard however long nothing else is asked.
    const std::uint32_t rootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(events_->raw(), events_->root(), XCB_CW_EVENT_MASK, &rootEvents);
    send();
    source_ = watchReadablePaced(watching, xcb_get_file_descriptor(events_->raw()), eventPause, [this] { readEvents(); });
    // Events read during the round trips above wait in xcb's queue, which no readable socket
    // tells of.
    main_.post([this, weak = std::weak_ptr<int>(alive_)] {
        if (weak.lock()) readEvents();
    });
    askOwner();
    loggedPresent_ = present(); // changes from here on are logged
}

XEmbedTray::~XEmbedTray() {
    source_.cancel();
    dockDue_.cancel();
    toolTipDue_.cancel();
    logDue_.cancel();
    if (toolTipShown_) QToolTip::hideText();
    dropWindow();
}

// Sends what was asked on the events' connection. xcb may read what the server sent meanwhile
// while it writes, where no readable socket tells of it: it is read on the next turn.
void XEmbedTray::send() {
    xcb_flush(events_->raw());
    if (readDue_) return;
    readDue_ = true;
    main_.post([this, weak = std::weak_ptr<int>(alive_)] {
        if (!weak.lock()) return;
        readDue_ = false;
        readEvents();
    });
}

// --- The selection's owner

void XEmbedTray::askOwner() {
    if (x_->broken()) return;
    follow(x_->selectionOwner(selectionName));
}

void XEmbedTray::follow(std::uint32_t owner) {
    if (owner == owner_) return; // the same tray: a MANAGER that changed nothing
    const bool wasPresent = present();
    owner_ = owner;
    embedder_ = 0; // told by a tray before
    dockRequests_ = 0;
    dockDue_.cancel();
    if (owner_ != 0) {
        // Its going, and the colours it states. Asked of a window that may be gone already: the
        // error that then comes says so, and the owner is asked again.
        const std::uint32_t trayEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(events_->raw(), owner_, XCB_CW_EVENT_MASK, &trayEvents);
        send();
    }
    updateDocked(); // the icon may be in the new owner's windows already
    if (owner_ != 0 && wanted_ && !docked_) dock();
    if (present() != wasPresent) {
        noteState();
        if (listener_.presence) listener_.presence();
    }
    if (present() && listener_.surroundings) listener_.surroundings();
}

std::uint32_t XEmbedTray::trayVisual() {
    if (owner_ == 0) return 0;
    const auto discarded = x_->eventsDiscardedAround();
    const auto visual = x_->items(owner_, x_->atom("_NET_SYSTEM_TRAY_VISUAL"), XCB_ATOM_VISUALID, /*maxItems=*/1);
    return visual.empty() ? 0 : visual.front();
}

// Logged once the state has held for a moment: a tray that comes and goes many times a
// second writes a line when it settles, not one for each time.
void XEmbedTray::noteState() {
    logDue_.cancel();
    logDue_ = main_.postAfter(logSettle, [this, weak = std::weak_ptr<int>(alive_)] {
        if (!weak.lock() || present() == loggedPresent_) return;
        loggedPresent_ = present();
        logger().info(present() ? "an XEmbed tray is there" : "the XEmbed tray is gone");
    });
}

// --- The icon's window

void XEmbedTray::ensureWindow() {
    xcb_connection_t* connection = events_->raw();
    const xcb_screen_t* screen = screenOf(connection, events_->root());
    if (!screen) return;
    // The tray's visual where it is one of 32-bit ARGB words; else the screen's, over the
    // tray's background.
    xcb_visualid_t visual = screen->root_visual;
    const FoundVisual asked = findVisual(connection, events_->root(), trayVisual());
    if (asked.type && asked.depth == 32 && wordsAreArgb(asked.type) && bitsPerPixel(connection, 32) == 32)
        visual = asked.type->visual_id;
    if (window_ != 0 && visual == visual_) return;
    dropWindow();

    forgetWindow();
    const int length = static_cast<int>(std::lround(side * screenRatio()));
    size_ = QSize(length, length);
    window_ = xcb_generate_id(connection);
    visual_ = visual;
    const std::uint32_t eventMask = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                    XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_ENTER_WINDOW |
                                    XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_POINTER_MOTION;
    // Override-redirect: a window manager leaves it alone on the root between trays.
    if (visual == screen->root_visual) {
        const std::array<std::uint32_t, 3> values{XCB_BACK_PIXMAP_PARENT_RELATIVE, 1, eventMask};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window_, events_->root(), 0, 0,
                          static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(length), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                          XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values.data());
    } else {
        // Kept while the window lives: a tray makes its embedder in the icon's visual and colormap,
        // and a colormap freed is the window's no more.
        colormap_ = xcb_generate_id(connection);
        xcb_create_colormap(connection, XCB_COLORMAP_ALLOC_NONE, colormap_, events_->root(), visual);
        const std::array<std::uint32_t, 5> values{0, 0, 1, eventMask, colormap_};
        xcb_create_window(connection, 32, window_, events_->root(), 0, 0, static_cast<std::uint16_t>(length),
                          static_cast<std::uint16_t>(length), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK |
                              XCB_CW_COLORMAP,
                          values.data());
    }
    // XEmbed: version 0, mapped once embedded.
    const std::array<std::uint32_t, 2> info{0, xembedMapped};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window_, x_->atom("_XEMBED_INFO"), x_->atom("_XEMBED_INFO"),
                        32, info.size(), info.data());
    // A tray sizes its socket by the icon's size hints: the side asked, at least.
    std::array<std::uint32_t, 18> hints{};
    hints[0] = (1U << 4) | (1U << 8); // PMinSize, PBaseSize
    hints[5] = hints[6] = static_cast<std::uint32_t>(length);  // min
    hints[15] = hints[16] = static_cast<std::uint32_t>(length); // base
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        hints.size(), hints.data());
    static const std::string windowClass = toolkitWindowClass();
    if (!windowClass.empty())
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(windowClass.size()), windowClass.data());
    const std::string name = QCoreApplication::applicationName().toStdString();
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(name.size()), name.data());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window_, x_->atom("_NET_WM_NAME"), x_->atom("UTF8_STRING"), 8,
                        static_cast<std::uint32_t>(name.size()), name.data());
    const auto pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window_, x_->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    static const std::string host = hostName();
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(host.size()), host.data());
    send();
}

void XEmbedTray::dropWindow() {
    if (window_ == 0) return;
    xcb_destroy_window(events_->raw(), window_); // gone already where a tray destroyed it: an error, dropped
    send();
    forgetWindow();
}

void XEmbedTray::forgetWindow() {
    if (colormap_ != 0) xcb_free_colormap(events_->raw(), colormap_);
    colormap_ = 0;
    window_ = 0;
    parent_ = events_->root();
    embedder_ = 0;
    docked_ = false;
    mapped_ = false;
    withdrawals_ = 0;
}

void XEmbedTray::show() {
    if (wanted_) return;
    wanted_ = true;
    if (owner_ != 0) dock();
}

void XEmbedTray::hide() {
    if (!wanted_) return;
    wanted_ = false;
    dockDue_.cancel();
    toolTipDue_.cancel();
    if (toolTipShown_) QToolTip::hideText();
    toolTipShown_ = false;
    withdraw();
}

// Out of the tray: unmapped and back on the root, where a tray takes it for gone.
void XEmbedTray::withdraw() {
    if (window_ == 0) return;
    xcb_unmap_window(events_->raw(), window_);
    if (parent_ != events_->root()) {
        xcb_reparent_window(events_->raw(), window_, events_->root(), 0, 0);
        ++withdrawals_;
    }
    send();
    docked_ = false;
    embedder_ = 0;
}

void XEmbedTray::dock() {
    if (!wanted_ || owner_ == 0 || x_->broken()) return;
    ensureWindow();
    if (window_ == 0) return;
    updateDocked();
    if (docked_) return;
    if (withdrawals_ > 0) return; // asked once our own reparenting to the root is told back
    if (dockRequests_ >= maxDockRequests) return;
    if (++dockRequests_ == maxDockRequests)
        logger().info("the XEmbed tray has not taken the icon after " + std::to_string(maxDockRequests) +
                      " requests; it is asked again when another tray comes or it hands the icon back");
    (void)X11Window::sendClientMessage(events_->raw(), owner_, owner_, x_->atom("_NET_SYSTEM_TRAY_OPCODE"),
                                       {XCB_CURRENT_TIME, requestDock, window_, 0, 0}, XCB_EVENT_MASK_NO_EVENT);
    send();
    dockDue_.cancel();
    dockDue_ = main_.postAfter(dockRetry, [this, weak = std::weak_ptr<int>(alive_)] {
        if (!weak.lock() || !wanted_ || docked_) return;
        askOwner(); // a tray that went without a word, or another that came
        dock();
    });
}

void XEmbedTray::updateDocked() {
    const bool was = docked_;
    const std::uint32_t mask = xcb_get_setup(events_->raw())->resource_id_mask;
    const bool inOwners = parent_ != events_->root() && clientOf(parent_, mask) == clientOf(owner_, mask);
    const bool told = embedder_ != 0 && embedder_ == parent_;
    docked_ = wanted_ && owner_ != 0 && window_ != 0 && (inOwners || told);
    if (docked_ && !was) {
        dockRequests_ = 0;
        dockDue_.cancel();
    }
}

// --- Events

void XEmbedTray::readEvents() {
    Heard heard;
    while (const Reply<xcb_generic_event_t> event{xcb_poll_for_event(events_->raw())})
        hear(event.get(), heard);
    if (events_->broken()) {
        // The X server went: nothing more comes, and its end would read as readable forever.
        logger().info("the X server closed the connection: the XEmbed tray is no longer followed");
        source_.cancel();
        const bool wasPresent = present();
        owner_ = 0;
        forgetWindow();
        if (wasPresent && listener_.presence) listener_.presence();
        return;
    }
    // A tray destroyed the window it held the icon in, and the icon with it.
    if (heard.windowGone) forgetWindow();
    if (heard.owner) askOwner();
    if (heard.docking || heard.windowGone) {
        const bool was = docked_;
        updateDocked();
        if (wanted_ && !docked_ && owner_ != 0) {
            if (parent_ == events_->root() || window_ == 0) {
                // Handed back, or destroyed: asked for again after a moment, so that a tray that
                // always hands it back is not asked as fast as it answers.
                dockDue_.cancel();
                dockDue_ = main_.postAfter(dockRetry / 4, [this, weak = std::weak_ptr<int>(alive_)] {
                    if (weak.lock()) dock();
                });
            }
        }
        if (docked_ != was) heard.surroundings = true;
    }
    if (heard.repaint) paint();
    if (listener_.pressed)
        for (const std::uint32_t time : heard.presses) listener_.pressed(time);
    if (heard.surroundings && listener_.surroundings) listener_.surroundings();
}

void XEmbedTray::hear(const void* raw, Heard& heard) {
    const auto* event = static_cast<const xcb_generic_event_t*>(raw);
    const std::uint8_t kind = X11Window::eventKind(event->response_type);
    const bool sent = X11Window::sentByClient(event->response_type);
    switch (kind) {
    case 0: { // an error: a window whose events were asked for was gone by then
        const auto* error = static_cast<const xcb_generic_error_t*>(raw);
        if (error->error_code != XCB_WINDOW) return;
        if (error->resource_id == owner_ && owner_ != 0) heard.owner = true;
        return;
    }
    case XCB_CLIENT_MESSAGE: { // always sent by a client
        const auto* message = static_cast<const xcb_client_message_event_t*>(raw);
        if (message->type == x_->atom("MANAGER") && message->data.data32[1] == x_->atom(selectionName)) {
            heard.owner = true; // asked of the server, which alone says who owns it
        } else if (message->type == x_->atom("_XEMBED") && message->window == window_ && window_ != 0 &&
                   message->data.data32[1] == embeddedNotify) {
            embedder_ = message->data.data32[3];
            heard.docking = true;
        }
        return;
    }
    case XCB_DESTROY_NOTIFY: {
        if (sent) return;
        const xcb_window_t window = static_cast<const xcb_destroy_notify_event_t*>(raw)->window;
        if (window == owner_ && owner_ != 0) heard.owner = true;
        if (window == window_ && window_ != 0) heard.windowGone = true;
        return;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto* reparent = static_cast<const xcb_reparent_notify_event_t*>(raw);
        if (sent || reparent->window != window_ || window_ == 0) return;
        parent_ = reparent->parent;
        embedder_ = 0;
        if (parent_ == events_->root()) {
            if (withdrawals_ > 0) {
                --withdrawals_; // our own
                if (withdrawals_ == 0 && wanted_) main_.post([this, weak = std::weak_ptr<int>(alive_)] {
                    if (weak.lock()) dock();
                });
            } else if (mapped_) {
                // A tray let it go (it ended, or handed it back): not left on the desktop.
                xcb_unmap_window(events_->raw(), window_);
                send();
            }
        }
        heard.docking = true;
        return;
    }
    case XCB_MAP_NOTIFY:
        if (sent || static_cast<const xcb_map_notify_event_t*>(raw)->window != window_ || window_ == 0) return;
        mapped_ = true;
        if (parent_ == events_->root() && !docked_) {
            // Mapped on the root (a tray that ended mapped it there): not left on the desktop.
            xcb_unmap_window(events_->raw(), window_);
            send();
        }
        heard.surroundings = true;
        heard.repaint = true;
        return;
    case XCB_UNMAP_NOTIFY:
        if (sent || static_cast<const xcb_unmap_notify_event_t*>(raw)->window != window_ || window_ == 0) return;
        mapped_ = false;
        heard.surroundings = true;
        return;
    case XCB_CONFIGURE_NOTIFY: {
        const auto* configure = static_cast<const xcb_configure_notify_event_t*>(raw);
        if (sent || configure->window != window_ || window_ == 0) return;
        const QSize size(configure->width, configure->height);
        if (size != size_) heard.repaint = true;
        size_ = size;
        heard.surroundings = true;
        return;
    }
    case XCB_EXPOSE: {
        const auto* expose = static_cast<const xcb_expose_event_t*>(raw);
        if (sent || expose->window != window_ || window_ == 0) return;
        if (expose->count == 0) heard.repaint = true;
        heard.surroundings = true;
        return;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto* property = static_cast<const xcb_property_notify_event_t*>(raw);
        if (sent || property->window != owner_ || owner_ == 0) return;
        if (property->atom == x_->atom("_NET_SYSTEM_TRAY_COLORS")) heard.surroundings = true;
        if (property->atom == x_->atom("_NET_SYSTEM_TRAY_VISUAL") && wanted_ && window_ != 0) {
            // A visual of another depth takes another window: the icon docks again in it.
            const std::uint32_t before = window_;
            ensureWindow();
            if (window_ != before) {
                docked_ = false;
                dock();
            }
        }
        return;
    }
    case XCB_BUTTON_PRESS: {
        const auto* press = static_cast<const xcb_button_press_event_t*>(raw);
        if (sent || press->event != window_ || window_ == 0) return;
        toolTipDue_.cancel();
        if (toolTipShown_) QToolTip::hideText();
        toolTipShown_ = false;
        if (press->detail == XCB_BUTTON_INDEX_1) heard.presses.push_back(press->time);
        return; // other buttons: nothing, as the icon has no menu
    }
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY:
    case XCB_MOTION_NOTIFY:
        if (!sent) hearPointer(raw, kind);
        return;
    default:
        return; // the keyboard's and the pointer's mappings, which every client is sent
    }
}

void XEmbedTray::hearPointer(const void* raw, std::uint8_t kind) {
    if (kind == XCB_LEAVE_NOTIFY) {
        if (static_cast<const xcb_leave_notify_event_t*>(raw)->event != window_) return;
        toolTipDue_.cancel();
        if (toolTipShown_) QToolTip::hideText();
        toolTipShown_ = false;
        return;
    }
    // Enter and motion carry the same fields where they matter here.
    const auto* motion = static_cast<const xcb_motion_notify_event_t*>(raw);
    if (motion->event != window_ || window_ == 0) return;
    pointer_ = QPoint(motion->root_x, motion->root_y);
    if (toolTipShown_ || toolTipDue_.pending() || toolTip_.isEmpty()) return;
    const int delay = QApplication::style() ? QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay) : 700;
    toolTipDue_ = main_.postAfter(delay / 1000.0, [this, weak = std::weak_ptr<int>(alive_)] {
        if (!weak.lock() || window_ == 0 || !docked_ || toolTip_.isEmpty()) return;
        toolTipShown_ = true;
        QToolTip::showText(pointer_ / screenRatio(), toolTip_);
    });
}

// --- What the icon shows

void XEmbedTray::setPicture(const QIcon& picture) {
    picture_ = picture;
    paint();
}

void XEmbedTray::setToolTip(const QString& text) {
    toolTip_ = text;
    if (!toolTipShown_) return;
    if (text.isEmpty()) {
        QToolTip::hideText();
        toolTipShown_ = false;
    } else {
        QToolTip::showText(pointer_ / screenRatio(), text);
    }
}

void XEmbedTray::paint() {
    if (window_ == 0 || !mapped_ || picture_.isNull() || size_.isEmpty()) return;
    xcb_connection_t* connection = events_->raw();
    // The picture at the screen's scale, in the middle of the icon's place; smaller where the
    // place is smaller.
    const double ratio = screenRatio();
    QImage drawn = picture_.pixmap(QSize(MenuBarIcon::width, MenuBarIcon::height), ratio).toImage();
    drawn.setDevicePixelRatio(1);
    if (drawn.width() > size_.width() || drawn.height() > size_.height())
        drawn = drawn.scaled(size_, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage canvas(size_, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.drawImage(QPoint((size_.width() - drawn.width()) / 2, (size_.height() - drawn.height()) / 2), drawn);
    }
    const auto width = static_cast<std::uint16_t>(size_.width());
    const auto height = static_cast<std::uint16_t>(size_.height());
    const std::vector<std::uint8_t> words = serverWords(connection, canvas);
    const xcb_screen_t* screen = screenOf(connection, events_->root());
    if (screen && visual_ != screen->root_visual) {
        // The tray's ARGB visual: the picture as it is, the rest clear for the tray to show.
        const xcb_gcontext_t gc = xcb_generate_id(connection);
        xcb_create_gc(connection, gc, window_, 0, nullptr);
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc, width, height, 0, 0, 0, 32,
                      static_cast<std::uint32_t>(words.size()), words.data());
        xcb_free_gc(connection, gc);
    } else if (drawing_->render && drawing_->formatOf(visual_) != 0) {
        // Over the tray's background, which the window shows where it is cleared.
        const xcb_pixmap_t pixmap = xcb_generate_id(connection);
        xcb_create_pixmap(connection, 32, pixmap, window_, width, height);
        const xcb_gcontext_t gc = xcb_generate_id(connection);
        xcb_create_gc(connection, gc, pixmap, 0, nullptr);
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, height, 0, 0, 0, 32,
                      static_cast<std::uint32_t>(words.size()), words.data());
        const xcb_render_picture_t source = xcb_generate_id(connection);
        xcb_render_create_picture(connection, source, pixmap, drawing_->argb, 0, nullptr);
        const xcb_render_picture_t target = xcb_generate_id(connection);
        xcb_render_create_picture(connection, target, window_, drawing_->formatOf(visual_), 0, nullptr);
        xcb_clear_area(connection, /*exposures=*/0, window_, 0, 0, width, height);
        xcb_render_composite(connection, XCB_RENDER_PICT_OP_OVER, source, XCB_RENDER_PICTURE_NONE, target, 0, 0, 0, 0, 0,
                             0, width, height);
        xcb_render_free_picture(connection, target);
        xcb_render_free_picture(connection, source);
        xcb_free_gc(connection, gc);
        xcb_free_pixmap(connection, pixmap);
    } else {
        static bool said = false;
        if (!said) logger().error("the X server has no RENDER extension: the tray icon cannot be drawn");
        said = true;
    }
    send();
}

// --- What the tray shows

QRect XEmbedTray::geometry() const {
    if (window_ == 0 || !docked_ || !mapped_ || x_->broken()) return {};
    xcb_connection_t* connection = x_->raw();
    const auto discarded = x_->eventsDiscardedAround();
    const Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window_, x_->root(), 0, 0), nullptr));
    if (!at) return {};
    const double ratio = screenRatio();
    return {QPoint(static_cast<int>(std::lround(at->dst_x / ratio)), static_cast<int>(std::lround(at->dst_y / ratio))),
            QSize(static_cast<int>(std::lround(size_.width() / ratio)),
                  static_cast<int>(std::lround(size_.height() / ratio)))};
}

std::optional<MenuBarIcon::TrayColours> XEmbedTray::colours() {
    if (owner_ == 0 || x_->broken()) return std::nullopt;
    MenuBarIcon::TrayColours colours;
    {
        const auto discarded = x_->eventsDiscardedAround();
        // Foreground, error, warning and success, each as 16-bit red, green and blue: only a
        // whole statement is taken.
        const auto stated = x_->items(owner_, x_->atom("_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL, /*maxItems=*/12);
        if (stated.size() == 12)
            colours.foreground = QColor::fromRgba64(static_cast<quint16>(stated[0]), static_cast<quint16>(stated[1]),
                                                    static_cast<quint16>(stated[2]));
    }
    const QRect place = geometry();
    if (place.isEmpty()) {
        if (colours.foreground) return colours;
        return std::nullopt; // not placed yet: the tray tells when it places the icon
    }
    const double ratio = screenRatio();
    const QRect pixels(place.topLeft() * ratio, place.size() * ratio);
    int red = 0;
    int green = 0;
    int blue = 0;
    const std::array corners{pixels.topLeft(), pixels.topRight(), pixels.bottomLeft(), pixels.bottomRight()};
    const auto discarded = x_->eventsDiscardedAround();
    for (const QPoint corner : corners) {
        const auto seen = screenPixel(x_->raw(), x_->root(), corner);
        if (!seen) return colours; // a screen whose pixels cannot be read: what the tray states
        red += seen->red();
        green += seen->green();
        blue += seen->blue();
    }
    const int count = static_cast<int>(corners.size());
    colours.background = QColor(red / count, green / count, blue / count);
    return colours;
}

} // namespace velkaro
