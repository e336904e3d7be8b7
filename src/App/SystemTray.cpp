#include "App/SystemTray.hpp"

#include "Platform/Log.hpp"
#include "Platform/X11Connection.hpp"
#include "Platform/XcbReply.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <systemd/sd-bus.h>
#include <xcb/xcb.h>

#include <array>
#include <bit>

namespace velkaro {
namespace {

constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
const bus::Target watcherTarget{.destination = watcherName,
                                .path = "/StatusNotifierWatcher",
                                .interface = "org.kde.StatusNotifierWatcher"};
constexpr double busTimeout = 1.0; // seconds

const Logger& logger() {
    static const Logger log("StatusItem");
    return log;
}

} // namespace

SystemTray::SystemTray(MainQueue& main, ReadableWatching& watcher, const std::string& display)
    : main_(main), x11_(X11Connection::open(display)) {
    if (auto session = bus::Connection::open(bus::Connection::Kind::user)) {
        session_ = std::move(*session);
        attachment_ = session_.attach(main, watcher);
        const auto heard = [this, weak = std::weak_ptr<int>(alive_)](sd_bus_message*) {
            if (weak.lock()) check();
        };
        auto owner = session_.matchSignal({.sender = "org.freedesktop.DBus",
                                           .path = "/org/freedesktop/DBus",
                                           .interface = "org.freedesktop.DBus",
                                           .member = "NameOwnerChanged"},
                                          [heard](sd_bus_message* message) {
                                              const char* name = nullptr;
                                              if (sd_bus_message_read(message, "s", &name) < 0 || !name) return;
                                              if (std::string_view(name) == watcherName) heard(message);
                                          });
        if (owner) ownerChanged_ = std::move(*owner);
        auto host = session_.matchSignal(
            {.sender = "", .path = "", .interface = "org.kde.StatusNotifierWatcher", .member = "StatusNotifierHostRegistered"}, heard);
        if (host) hostRegistered_ = std::move(*host);
    } else {
        logger().info("no session bus (" + bus::describe(session.error()) + "); only an XEmbed tray can show the icon");
    }
    available_ = watcherWithHost() || xembedTray();
}

SystemTray::~SystemTray() { poll_.cancel(); }

std::unique_ptr<TrayIcon> SystemTray::makeIcon(std::function<void()> activated) {
    statusNotifier_ = watcherWithHost(); // as the toolkit decides, at its first tray call
    return makeSystemTrayIcon(std::move(activated));
}

namespace {

// The colour of the pixel at `at` on the screen of `root`, read as the server shows it; none
// where the screen's format is not one of 32-bit true-colour pixels.
std::optional<QColor> screenPixel(xcb_connection_t* connection, xcb_window_t root, QPoint at) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_visualtype_t* visual = nullptr;
    std::uint8_t depth = 0;
    for (auto screens = xcb_setup_roots_iterator(setup); screens.rem && !visual; xcb_screen_next(&screens)) {
        if (screens.data->root != root) continue;
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem && !visual; xcb_depth_next(&depths))
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
                if (visuals.data->visual_id == screens.data->root_visual) {
                    visual = visuals.data;
                    depth = depths.data->depth;
                    break;
                }
    }
    if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR) return std::nullopt;
    bool wide = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
        if (formats.data->depth == depth) wide = formats.data->bits_per_pixel == 32;
    if (!wide) return std::nullopt;
    const XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<std::int16_t>(at.x()),
                      static_cast<std::int16_t>(at.y()), 1, 1, ~0U),
        nullptr));
    if (!image || xcb_get_image_data_length(image.get()) < 4) return std::nullopt;
    const std::uint8_t* bytes = xcb_get_image_data(image.get());
    const std::uint32_t pixel = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST
                                    ? bytes[0] | (bytes[1] << 8U) | (bytes[2] << 16U) | (std::uint32_t{bytes[3]} << 24U)
                                    : (std::uint32_t{bytes[0]} << 24U) | (bytes[1] << 16U) | (bytes[2] << 8U) | bytes[3];
    const auto channel = [pixel](std::uint32_t mask) {
        if (mask == 0) return 0;
        const auto value = (pixel & mask) >> std::countr_zero(mask);
        const auto top = mask >> std::countr_zero(mask);
        return static_cast<int>(value * 255 / top);
    };
    return QColor(channel(visual->red_mask), channel(visual->green_mask), channel(visual->blue_mask));
}

} // namespace

std::optional<MenuBarIcon::TrayColours> SystemTray::colours(const TrayIcon& icon) {
    MenuBarIcon::TrayColours colours;
    if (statusNotifier_ || !x11_ || x11_->broken()) return colours;
    xcb_connection_t* connection = x11_->raw();
    const X11Connection::Atom selection = x11_->atom("_NET_SYSTEM_TRAY_S0");
    if (selection == XCB_ATOM_NONE) return colours;
    const XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    if (!owner || owner->owner == XCB_NONE) return colours;
    // Foreground, error, warning and success, each as 16-bit red, green and blue.
    const auto stated = x11_->items(owner->owner, x11_->atom("_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL);
    if (stated.size() >= 3) colours.foreground = QColor::fromRgba64(static_cast<quint16>(stated[0]), static_cast<quint16>(stated[1]),
                                                                   static_cast<quint16>(stated[2]));
    if (colours.foreground) return colours;
    const QRect place = icon.geometry();
    if (place.isEmpty()) return std::nullopt;
    const QScreen* screen = QGuiApplication::screenAt(place.center());
    const double ratio = screen ? screen->devicePixelRatio() : 1.0;
    const QRect pixels(place.topLeft() * ratio, place.size() * ratio);
    int red = 0;
    int green = 0;
    int blue = 0;
    const std::array corners{pixels.topLeft(), pixels.topRight(), pixels.bottomLeft(), pixels.bottomRight()};
    for (const QPoint corner : corners) {
        const auto seen = screenPixel(connection, x11_->root(), corner);
        if (!seen) return colours;
        red += seen->red();
        green += seen->green();
        blue += seen->blue();
    }
    const int count = static_cast<int>(corners.size());
    colours.background = QColor(red / count, green / count, blue / count);
    return colours;
}

void SystemTray::watch(std::function<void()> changed) {
    changed_ = std::move(changed);
    schedulePoll();
}

bool SystemTray::watcherWithHost() const {
    if (!session_.get()) return false;
    const auto registered = session_.boolProperty(watcherTarget, "IsStatusNotifierHostRegistered", busTimeout);
    return registered && *registered;
}

bool SystemTray::xembedTray() const {
    return x11_ && !x11_->broken() && x11_->selectionOwned("_NET_SYSTEM_TRAY_S0");
}

void SystemTray::check() {
    const bool now = watcherWithHost() || xembedTray();
    if (now != available_) {
        available_ = now;
        logger().info(now ? "a tray is there" : "the tray is gone");
        if (changed_) changed_();
    }
    schedulePoll();
}

void SystemTray::schedulePoll() {
    poll_.cancel();
    if (available_ || !changed_) return;
    poll_ = main_.postAfter(pollInterval, [this, weak = std::weak_ptr<int>(alive_)] {
        if (weak.lock()) check();
    });
}

} // namespace velkaro
