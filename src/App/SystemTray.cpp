#include "App/SystemTray.hpp"

#include "Platform/Log.hpp"
#include "Platform/X11Connection.hpp"
#include "Platform/XcbReply.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <systemd/sd-bus.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <array>
#include <bit>
#include <string_view>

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

// The type of the DAMAGE extension's notify event on `connection`, once the version this
// client speaks is agreed; 0 where the server has no such extension.
std::uint8_t damageNotify(xcb_connection_t* connection) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_damage_id);
    if (!extension || !extension->present) return 0;
    const XcbReply<xcb_damage_query_version_reply_t> version(xcb_damage_query_version_reply(
        connection, xcb_damage_query_version(connection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr));
    if (!version) return 0;
    return static_cast<std::uint8_t>(extension->first_event + XCB_DAMAGE_NOTIFY);
}

} // namespace

SystemTray::SystemTray(MainQueue& main, ReadableWatching& watcher, const std::string& display)
    : main_(main), x11_(X11Connection::open(display)), events_(X11Connection::open(display)) {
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
        auto gone = session_.matchSignal(
            {.sender = "", .path = "", .interface = "org.kde.StatusNotifierWatcher", .member = "StatusNotifierHostUnregistered"},
            heard);
        if (gone) hostUnregistered_ = std::move(*gone);
    } else {
        logger().info("no session bus (" + bus::describe(session.error()) + "); only an XEmbed tray can show the icon");
    }
    if (x11_ && events_) {
        x11_->discardEventsOn(watcher); // the questions' connection reads no events of its own
        x11_->intern({"_NET_SYSTEM_TRAY_S0", "MANAGER", "_NET_SYSTEM_TRAY_COLORS"});
        selection_ = x11_->atom("_NET_SYSTEM_TRAY_S0");
        managerAtom_ = x11_->atom("MANAGER");
        coloursAtom_ = x11_->atom("_NET_SYSTEM_TRAY_COLORS");
        damageEvent_ = damageNotify(events_->raw()); // before any event is asked for: a round trip
        // A tray that takes the selection says so to the root's structure listeners.
        const std::uint32_t rootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(events_->raw(), events_->root(), XCB_CW_EVENT_MASK, &rootEvents);
        eventSource_ = watcher.watchReadable(xcb_get_file_descriptor(events_->raw()), [this] { readEvents(); });
        followTray();
    } else {
        x11_.reset(); // both or neither
        events_.reset();
    }
    available_ = watcherWithHost() || xembedTray();
}

SystemTray::~SystemTray() {
    poll_.cancel();
    eventSource_.cancel();
}

// The toolkit's icon, followed in the tray while it lives.
class SystemTray::FollowedIcon final : public TrayIcon {
  public:
    FollowedIcon(SystemTray& tray, std::unique_ptr<TrayIcon> icon)
        : tray_(tray), icon_(std::move(icon)), alive_(tray.alive_) {}
    ~FollowedIcon() override {
        if (window_ != 0 && alive_.lock()) tray_.forgetIcon(window_);
    }
    FollowedIcon(const FollowedIcon&) = delete;
    FollowedIcon& operator=(const FollowedIcon&) = delete;

    // The toolkit makes the icon's window as the first picture shows it.
    void setIcon(const QIcon& icon) override {
        icon_->setIcon(icon);
        if (window_ != 0 || !alive_.lock()) return;
        window_ = toolkitIconWindow();
        if (window_ != 0) tray_.followIcon(window_);
    }
    void setToolTip(const QString& text) override { icon_->setToolTip(text); }
    [[nodiscard]] QString toolTip() const override { return icon_->toolTip(); }
    [[nodiscard]] QRect geometry() const override { return icon_->geometry(); }

  private:
    // The X window of the toolkit's XEmbed icon: the one top-level widget of its class; none
    // where the icon went to a StatusNotifierItem host or no tray took it.
    static std::uint32_t toolkitIconWindow() {
        for (const QWidget* widget : QApplication::topLevelWidgets())
            if (std::string_view(widget->metaObject()->className()) == "QSystemTrayIconSys" && widget->internalWinId())
                return static_cast<std::uint32_t>(widget->internalWinId());
        return 0;
    }

    SystemTray& tray_;
    std::unique_ptr<TrayIcon> icon_;
    std::weak_ptr<int> alive_;
    std::uint32_t window_ = 0;
};

std::unique_ptr<TrayIcon> SystemTray::makeIcon(std::function<void()> activated) {
    statusNotifier_ = watcherWithHost(); // as the toolkit decides, at its first tray call
    auto icon = makeSystemTrayIcon(std::move(activated));
    if (statusNotifier_ || !events_) return icon;
    return std::make_unique<FollowedIcon>(*this, std::move(icon));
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
    const X11Connection::Window owner = x11_->selectionOwner("_NET_SYSTEM_TRAY_S0");
    if (owner == XCB_NONE) return std::nullopt; // no tray: not known yet
    // The round trips below read ahead the events the server sent meanwhile.
    const auto discarded = x11_->eventsDiscardedAround();
    // Foreground, error, warning and success, each as 16-bit red, green and blue.
    const auto stated = x11_->items(owner, coloursAtom_, XCB_ATOM_CARDINAL, /*maxItems=*/12);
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
        if (!seen) return colours; // a screen whose pixels cannot be read: the tray says nothing
        red += seen->red();
        green += seen->green();
        blue += seen->blue();
    }
    const int count = static_cast<int>(corners.size());
    colours.background = QColor(red / count, green / count, blue / count);
    return colours;
}

void SystemTray::watch(std::function<void(TrayChange)> changed) {
    changed_ = std::move(changed);
    schedulePoll();
}

void SystemTray::tell(TrayChange change) {
    if (changed_) changed_(change);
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
        tell(TrayChange::presence);
    }
    schedulePoll();
}

void SystemTray::schedulePoll() {
    poll_.cancel();
    if (available_ || !changed_ || !session_.get()) return;
    poll_ = main_.postAfter(pollInterval, [this, weak = std::weak_ptr<int>(alive_)] {
        if (weak.lock()) check();
    });
}

void SystemTray::followTray() {
    if (!events_ || !x11_ || x11_->broken()) return;
    trayWindow_ = x11_->selectionOwner("_NET_SYSTEM_TRAY_S0");
    if (trayWindow_ == XCB_NONE) return;
    // Its going, and the colours it states. Asked of a window that may be gone already: the
    // error that then comes says so.
    const std::uint32_t trayEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(events_->raw(), trayWindow_, XCB_CW_EVENT_MASK, &trayEvents);
    xcb_flush(events_->raw());
}

void SystemTray::followIcon(std::uint32_t window) {
    if (!events_) return;
    iconWindow_ = window;
    // Its docking (reparenting into the tray), mapping, moving and exposure, and its loss.
    const std::uint32_t iconEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE;
    xcb_change_window_attributes(events_->raw(), window, XCB_CW_EVENT_MASK, &iconEvents);
    // And every change of its pixels: the toolkit's painting of the icon, which may come after
    // the tray placed it, and the tray's clearing of the icon's background, which it may do
    // without an exposure. Told once until it is taken back (`hear`).
    if (damageEvent_ != 0) {
        damage_ = xcb_generate_id(events_->raw());
        xcb_damage_create(events_->raw(), damage_, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    }
    xcb_flush(events_->raw());
    // The tray may have placed it before the events were asked for.
    main_.post([this, weak = std::weak_ptr<int>(alive_)] {
        if (weak.lock()) tell(TrayChange::surroundings);
    });
}

void SystemTray::forgetIcon(std::uint32_t window) {
    if (iconWindow_ != window) return;
    iconWindow_ = 0;
    dropDamage();
}

void SystemTray::dropDamage() {
    if (damage_ == 0 || !events_) return;
    xcb_damage_destroy(events_->raw(), damage_); // gone already with its window: an error, dropped
    xcb_flush(events_->raw());
    damage_ = 0;
}

void SystemTray::readEvents() {
    if (!events_) return;
    Heard heard;
    while (const XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(events_->raw())})
        hear(event.get(), heard);
    if (events_->broken()) {
        // The X server went: nothing more comes, and its end would read as readable forever.
        logger().info("the X server closed the connection: an XEmbed tray is no longer followed");
        eventSource_.cancel();
        trayWindow_ = 0;
        iconWindow_ = 0;
        heard.tray = true;
    }
    if (heard.tray) {
        followTray();
        check();
    }
    if (heard.damage) xcb_flush(events_->raw()); // the damage taken back, so that the next is told
    // A new icon for the tray there is now; a click on the old one would open nothing.
    if ((heard.replaced && iconWindow_ != 0) || heard.iconLost) {
        iconWindow_ = 0;
        dropDamage();
        tell(TrayChange::iconLost);
    } else if (heard.surroundings) {
        tell(TrayChange::surroundings);
    }
}

void SystemTray::hear(const void* raw, Heard& heard) {
    const auto* event = static_cast<const xcb_generic_event_t*>(raw);
    switch (event->response_type & 0x7F) { // without the bit of a sent event
    case 0: { // an error: the window whose events were asked for was gone by then
        const auto* error = static_cast<const xcb_generic_error_t*>(raw);
        if (error->error_code != XCB_WINDOW) return;
        if (error->resource_id == trayWindow_ && trayWindow_ != 0) heard.tray = true;
        if (error->resource_id == iconWindow_ && iconWindow_ != 0) heard.iconLost = true;
        return;
    }
    case XCB_CLIENT_MESSAGE: {
        const auto* message = static_cast<const xcb_client_message_event_t*>(raw);
        if (message->type != managerAtom_ || message->data.data32[1] != selection_) return;
        heard.tray = true;
        heard.replaced = true;
        return;
    }
    case XCB_DESTROY_NOTIFY: {
        const xcb_window_t window = static_cast<const xcb_destroy_notify_event_t*>(raw)->window;
        if (window == trayWindow_ && trayWindow_ != 0) heard.tray = true;
        if (window == iconWindow_ && iconWindow_ != 0) heard.iconLost = true;
        return;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto* reparent = static_cast<const xcb_reparent_notify_event_t*>(raw);
        if (reparent->window != iconWindow_ || iconWindow_ == 0) return;
        // Let go to the root: the window that held it in the tray is gone.
        if (reparent->parent == events_->root()) heard.iconLost = true;
        else heard.surroundings = true;
        return;
    }
    case XCB_MAP_NOTIFY:
        if (static_cast<const xcb_map_notify_event_t*>(raw)->window == iconWindow_ && iconWindow_ != 0)
            heard.surroundings = true;
        return;
    case XCB_CONFIGURE_NOTIFY:
        if (static_cast<const xcb_configure_notify_event_t*>(raw)->window == iconWindow_ && iconWindow_ != 0)
            heard.surroundings = true;
        return;
    case XCB_EXPOSE:
        if (static_cast<const xcb_expose_event_t*>(raw)->window == iconWindow_ && iconWindow_ != 0)
            heard.surroundings = true;
        return;
    case XCB_PROPERTY_NOTIFY: {
        const auto* property = static_cast<const xcb_property_notify_event_t*>(raw);
        if (property->window == trayWindow_ && trayWindow_ != 0 && property->atom == coloursAtom_)
            heard.surroundings = true;
        return;
    }
    default:
        if (damageEvent_ != 0 && (event->response_type & 0x7F) == damageEvent_) {
            const auto* damage = static_cast<const xcb_damage_notify_event_t*>(raw);
            if (damage->damage != damage_ || damage_ == 0) return;
            xcb_damage_subtract(events_->raw(), damage_, XCB_NONE, XCB_NONE);
            heard.damage = true;
            heard.surroundings = true;
        }
        return; // else the keyboard's and the pointer's mappings, which every client is sent
    }
}

} // namespace velkaro
