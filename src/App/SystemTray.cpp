/*
 * Decides where the application's icon can go and tells one listener when that changes. The
 * question at the start, the bus signals and the poll all settle watcherHost_, which together with
 * the XEmbed tray's presence gives available_. Changes leave through tell, which is silent until
 * watch has been called. The kind of icon is chosen in makeIcon from the state at that moment, and
 * statusNotifierIcon_ remembers it for later decisions. Callbacks that may run late test alive_
 * before they touch the tray.
 */
#include "App/SystemTray.hpp"

#include "App/XEmbedTray.hpp"
#include "Platform/Log.hpp"

#include <systemd/sd-bus.h>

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

} // namespace

// The application's own icon in the XEmbed tray, for as long as it lives.
class SystemTray::XEmbedIcon final : public TrayIcon {
  public:
    XEmbedIcon(SystemTray& tray, std::function<void(IconPress)> pressed) : tray_(tray), alive_(tray.alive_) {
        // Kept in the tray because XEmbedTray reports presses to the tray's own callback, which
        // passes them on.
        tray_.pressed_ = std::move(pressed);
    }
    ~XEmbedIcon() override {
        // The icon may outlive the tray, and then tray_ refers to nothing. The test of alive_ must
        // therefore come first.
        if (!alive_.lock() || !tray_.xembed_) return;
        tray_.pressed_ = nullptr;
        tray_.xembed_->hide();
    }
    XEmbedIcon(const XEmbedIcon&) = delete;
    XEmbedIcon& operator=(const XEmbedIcon&) = delete;

    // In the tray with its first picture: a tray would show an empty square before.
    void setIcon(const QIcon& icon) override {
        tray_.xembed_->setPicture(icon);
        tray_.xembed_->show();
    }
    void setToolTip(const QString& text) override { tray_.xembed_->setToolTip(text); }
    [[nodiscard]] QString toolTip() const override { return tray_.xembed_->toolTip(); }
    [[nodiscard]] QRect geometry() const override { return tray_.xembed_->geometry(); }

  private:
    SystemTray& tray_;
    std::weak_ptr<int> alive_;
};

SystemTray::SystemTray(MainQueue& main, ReadableWatching& watcher, const std::string& display) : main_(main) {
    if (auto session = bus::Connection::open(bus::Connection::Kind::user)) {
        session_ = std::move(*session);
        attachment_ = session_.attach(main, watcher);
        // Shared by the three signals below. Each leads to a fresh question instead of being taken
        // as the answer.
        const auto heard = [this, weak = std::weak_ptr<int>(alive_)](sd_bus_message*) {
            if (weak.lock()) askWatcher();
        };
        auto owner = session_.matchSignal({.sender = "org.freedesktop.DBus",
                                           .path = "/org/freedesktop/DBus",
                                           .interface = "org.freedesktop.DBus",
                                           .member = "NameOwnerChanged"},
                                          [heard](sd_bus_message* message) {
                                              // The signal tells of every name on the bus that
                                              // changes owner; its first argument is the name, and
                                              // only the watcher's goes on.
                                              const char* name = nullptr;
                                              if (sd_bus_message_read(message, "s", &name) < 0 || !name) return;
                                              if (std::string_view(name) == watcherName) heard(message);
                                          });
        // A match that fails is passed over: its slot stays empty and that signal is not heard.
        if (owner) ownerChanged_ = std::move(*owner);
        auto host = session_.matchSignal(
            {.sender = "", .path = "", .interface = "org.kde.StatusNotifierWatcher", .member = "StatusNotifierHostRegistered"}, heard);
        if (host) hostRegistered_ = std::move(*host);
        auto gone = session_.matchSignal(
            {.sender = "", .path = "", .interface = "org.kde.StatusNotifierWatcher", .member = "StatusNotifierHostUnregistered"},
            heard);
        if (gone) hostUnregistered_ = std::move(*gone);
        // Known before the first icon: the toolkit decides at its first tray call whether a
        // host takes its icons, for the life of the process.
        ++watcherQuestions_;
        // Asked after the signals are matched, so that a host registering in between is still
        // heard of. An error counts as no host.
        const auto registered = session_.boolProperty(watcherTarget, "IsStatusNotifierHostRegistered", busTimeout);
        watcherHost_ = registered && *registered;
    } else {
        logger().info("no session bus (" + bus::describe(session.error()) + "); only an XEmbed tray can show the icon");
    }
    xembed_ = XEmbedTray::open(main, display,
                               {.presence = [this] { presenceMayHaveChanged(); },
                                .surroundings = [this] { tell(TrayChange::surroundings); },
                                .pressed =
                                    [this](std::uint32_t time) {
                                        if (pressed_) pressed_(IconPress{.serverTime = time});
                                    }});
    // Set directly, without tell: nobody can have called watch yet.
    available_ = watcherHost_ || (xembed_ && xembed_->present());
}

SystemTray::~SystemTray() {
    // The timer and the open question are dropped while the members their callbacks use still
    // exist.
    poll_.cancel();
    question_ = bus::Slot();
}

bool SystemTray::available() { return available_; }

std::unique_ptr<TrayIcon> SystemTray::makeIcon(std::function<void(IconPress)> pressed) {
    // A watcher's host comes before an XEmbed tray. Without a host, an opened xembed_ gets the
    // icon even if no tray is present at the moment; the toolkit's icon is the last resort when
    // xembed_ is null.
    statusNotifierIcon_ = watcherHost_ || !xembed_;
    if (statusNotifierIcon_) return makeSystemTrayIcon(std::move(pressed));
    return std::make_unique<XEmbedIcon>(*this, std::move(pressed));
}

std::optional<MenuBarIcon::TrayColours> SystemTray::colours(const TrayIcon& /*icon*/) {
    // A default TrayColours is a value, not an empty optional; only xembed_->colours() can give an
    // empty one.
    if (statusNotifierIcon_ || !xembed_) return MenuBarIcon::TrayColours{};
    return xembed_->colours();
}

void SystemTray::watch(std::function<void(TrayChange)> changed) {
    changed_ = std::move(changed);
    // Polling needs a listener, so it can start only now. An empty function passed to watch stops
    // it again.
    schedulePoll();
}

void SystemTray::tell(TrayChange change) {
    if (changed_) changed_(change);
}

void SystemTray::askWatcher() {
    if (!session_.get()) return;
    ++watcherQuestions_;
    auto asked = session_.boolPropertyAsync(
        watcherTarget, "IsStatusNotifierHostRegistered", busTimeout,
        [this, weak = std::weak_ptr<int>(alive_)](std::optional<bool> registered) {
            if (!weak.lock()) return;
            heardWatcher(registered.value_or(false)); // no watcher, or one that cannot say: no host
        });
    // A newer question replaces one still on its way.
    question_ = asked ? std::move(*asked) : bus::Slot();
    // A question that could not be sent is treated like the answer that no host is registered.
    if (!asked) heardWatcher(false);
}

void SystemTray::heardWatcher(bool hostRegistered) {
    // Worked out before watcherHost_ is overwritten, as it compares the old state with the new.
    const bool lost = watcherHost_ && !hostRegistered;
    watcherHost_ = hostRegistered;
    presenceMayHaveChanged();
    // The host of the icon went, and an XEmbed tray is there: a new icon goes there.
    if (lost && statusNotifierIcon_ && available_) tell(TrayChange::iconLost);
}

void SystemTray::presenceMayHaveChanged() {
    const bool now = watcherHost_ || (xembed_ && xembed_->present());
    if (now != available_) {
        // Stored before the listener is told, so that a call to available() from within it gives
        // the new state.
        available_ = now;
        tell(TrayChange::presence);
    }
    schedulePoll();
}

void SystemTray::schedulePoll() {
    // Polling stops once a tray is seen, and does not run without a listener or a bus session to
    // ask on.
    if (available_ || !changed_ || !session_.get()) {
        poll_.cancel();
        return;
    }
    // Keeps to one timer at a time, however many signals and answers lead here.
    if (poll_.pending()) return;
    poll_ = main_.postAfter(pollInterval, [this, weak = std::weak_ptr<int>(alive_)] {
        if (!weak.lock()) return;
        // The next poll is scheduled without waiting for this answer; an answer that finds a host
        // cancels it through presenceMayHaveChanged.
        askWatcher();
        schedulePoll();
    });
}

} // namespace velkaro
