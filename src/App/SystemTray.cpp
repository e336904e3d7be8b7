#include "App/SystemTray.hpp"

#include "Platform/Log.hpp"
#include "Platform/X11Connection.hpp"

#include <systemd/sd-bus.h>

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
    return makeSystemTrayIcon(std::move(activated));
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
