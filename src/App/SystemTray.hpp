#pragma once

#include "Platform/Bus.hpp"
#include "Platform/Queue.hpp"
#include "UI/TrayPresenter.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velkaro {

class X11Connection;

// The desktop's tray on Linux: a StatusNotifierWatcher on the session bus that has a host
// registered, or an XEmbed tray, the owner of `_NET_SYSTEM_TRAY_S0` on the X display.
// Comings and goings of the watcher are heard from the bus at once; while no tray is seen
// both are also looked at again every second, since a watcher may register its host, and
// an XEmbed tray take its selection, at any time. Main thread only.
class SystemTray final : public Tray {
  public:
    // `display` is the X display to look for an XEmbed tray on; empty: none.
    SystemTray(MainQueue& main, ReadableWatching& watcher, const std::string& display);
    ~SystemTray() override;
    SystemTray(const SystemTray&) = delete;
    SystemTray& operator=(const SystemTray&) = delete;

    [[nodiscard]] bool available() override { return available_; }
    [[nodiscard]] std::unique_ptr<TrayIcon> makeIcon(std::function<void()> activated) override;
    void watch(std::function<void()> changed) override;
    // An XEmbed tray's: the foreground of the `_NET_SYSTEM_TRAY_COLORS` its manager window
    // states, and the colour the screen shows in the corners of the icon's place, which the
    // icon leaves clear (none until the tray has placed it). A StatusNotifierItem's host
    // draws the icon for its own panel: nothing.
    [[nodiscard]] std::optional<MenuBarIcon::TrayColours> colours(const TrayIcon& icon) override;

    static constexpr double pollInterval = 1.0; // seconds, while no tray is seen

  private:
    [[nodiscard]] bool watcherWithHost() const;
    [[nodiscard]] bool xembedTray() const;
    // Looks again; tells the watcher when the answer changed.
    void check();
    void schedulePoll();

    MainQueue& main_;
    bus::Connection session_;
    std::shared_ptr<bus::Connection::Attachment> attachment_;
    bus::Slot ownerChanged_;
    bus::Slot hostRegistered_;
    std::unique_ptr<X11Connection> x11_;
    bool available_ = false;
    bool statusNotifier_ = false; // the icons made went to a StatusNotifierItem host
    std::function<void()> changed_;
    TimerHandle poll_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // timers hold it weakly
};

} // namespace velkaro
