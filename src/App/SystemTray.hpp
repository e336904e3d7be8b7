#pragma once

#include "Platform/Bus.hpp"
#include "Platform/Queue.hpp"
#include "UI/TrayPresenter.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velkaro {

class X11Connection;

// The desktop's tray on Linux: a StatusNotifierWatcher on the session bus that has a host
// registered, or an XEmbed tray, the owner of `_NET_SYSTEM_TRAY_S0` on the X display.
// Comings and goings of the watcher are heard from the bus at once; while no tray is seen
// the watcher is also asked again every second, since one may register its host without
// saying so. An XEmbed tray is followed through the X server's events for the life of the
// tray object: a tray that takes the selection (a new one, or one that replaces the tray),
// the tray's window going, the colours it states; and, of the icon made last, its docking,
// moving, exposure and every change of its pixels (DAMAGE), and its loss (the tray destroyed
// the window that held it, or let it go to the root). Those events are read on a connection of their own as they
// come, on the main loop. Main thread only.
class SystemTray final : public Tray {
  public:
    // `display` is the X display to look for an XEmbed tray on; empty: none.
    SystemTray(MainQueue& main, ReadableWatching& watcher, const std::string& display);
    ~SystemTray() override;
    SystemTray(const SystemTray&) = delete;
    SystemTray& operator=(const SystemTray&) = delete;

    [[nodiscard]] bool available() override { return available_; }
    [[nodiscard]] std::unique_ptr<TrayIcon> makeIcon(std::function<void()> activated) override;
    void watch(std::function<void(TrayChange)> changed) override;
    // An XEmbed tray's: the foreground of the `_NET_SYSTEM_TRAY_COLORS` its manager window
    // states, and the colour the screen shows in the corners of the icon's place, which the
    // icon leaves clear (none while no tray has placed it). A StatusNotifierItem's host draws
    // the icon for its own panel: nothing.
    [[nodiscard]] std::optional<MenuBarIcon::TrayColours> colours(const TrayIcon& icon) override;

    static constexpr double pollInterval = 1.0; // seconds, while no tray is seen

  private:
    class FollowedIcon;

    [[nodiscard]] bool watcherWithHost() const;
    [[nodiscard]] bool xembedTray() const;
    // Looks again; tells the watcher when the answer changed.
    void check();
    void schedulePoll();
    void tell(TrayChange change);

    // Follows the window that owns the tray's selection now, if any.
    void followTray();
    // Follows the toolkit's window of the icon made last, once it shows.
    void followIcon(std::uint32_t window);
    void forgetIcon(std::uint32_t window);
    void dropDamage();
    // Reads every event that has come and acts on them together.
    void readEvents();
    struct Heard {
        bool tray = false;         // a tray may have come, gone or been replaced
        bool replaced = false;     // another tray took the selection
        bool iconLost = false;     // the icon is in no tray any more
        bool surroundings = false; // what the tray shows around the icon may have changed
        bool damage = false;       // a change of the icon's pixels, taken back to hear the next
    };
    void hear(const void* event, Heard& heard);

    MainQueue& main_;
    bus::Connection session_;
    std::shared_ptr<bus::Connection::Attachment> attachment_;
    bus::Slot ownerChanged_;
    bus::Slot hostRegistered_;
    bus::Slot hostUnregistered_;
    std::unique_ptr<X11Connection> x11_;    // the questions: owner, colours, pixels
    std::unique_ptr<X11Connection> events_; // the tray's and the icon's events; no round trips
    SourceHandle eventSource_;
    std::uint32_t selection_ = 0;     // `_NET_SYSTEM_TRAY_S0`
    std::uint32_t managerAtom_ = 0;   // `MANAGER`, a new selection owner's announcement
    std::uint32_t coloursAtom_ = 0;   // `_NET_SYSTEM_TRAY_COLORS`
    std::uint32_t trayWindow_ = 0;    // the selection owner followed; 0: none
    std::uint32_t iconWindow_ = 0;    // the icon made last, followed once it shows; 0: none
    std::uint32_t damage_ = 0;        // the changes of its pixels; 0: none
    std::uint8_t damageEvent_ = 0;    // the DAMAGE extension's notify event; 0: no extension
    bool available_ = false;
    bool statusNotifier_ = false; // the icons made went to a StatusNotifierItem host
    std::function<void(TrayChange)> changed_;
    TimerHandle poll_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // timers hold it weakly
};

} // namespace velkaro
