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

class XEmbedTray;

// The desktop's tray on Linux: a StatusNotifierWatcher on the session bus that has a host
// registered, where the toolkit's icon goes; or an XEmbed tray on the X display, where the
// application's own icon goes (`XEmbedTray`). The watcher is asked once at the start, again,
// without waiting for the answer, whenever the bus tells of it (it comes or goes, a host
// registers or unregisters), and every `pollInterval` while no tray is seen, since a watcher
// may have a host without saying so. An icon made for a watcher's host whose host goes while
// an XEmbed tray is there is told lost, so that a new one goes into that tray. Main thread
// only.
class SystemTray final : public Tray {
  public:
    // `display` is the X display to look for an XEmbed tray on; empty: none.
    SystemTray(MainQueue& main, ReadableWatching& watcher, const std::string& display);
    ~SystemTray() override;
    SystemTray(const SystemTray&) = delete;
    SystemTray& operator=(const SystemTray&) = delete;

    [[nodiscard]] bool available() override;
    [[nodiscard]] std::unique_ptr<TrayIcon> makeIcon(std::function<void(IconPress)> pressed) override;
    void watch(std::function<void(TrayChange)> changed) override;
    // An XEmbed tray's: see `XEmbedTray::colours`. A StatusNotifierItem's host draws the icon
    // for its own panel: nothing.
    [[nodiscard]] std::optional<MenuBarIcon::TrayColours> colours(const TrayIcon& icon) override;

    static constexpr double pollInterval = 1.0; // seconds, while no tray is seen
    // The watcher's questions asked so far.
    [[nodiscard]] int watcherQuestions() const { return watcherQuestions_; }

  private:
    class XEmbedIcon;

    // Asks the watcher whether a host is registered; the answer comes later.
    void askWatcher();
    void heardWatcher(bool hostRegistered);
    void presenceMayHaveChanged();
    void schedulePoll();
    void tell(TrayChange change);

    MainQueue& main_;
    bus::Connection session_;
    std::shared_ptr<bus::Connection::Attachment> attachment_;
    bus::Slot ownerChanged_;
    bus::Slot hostRegistered_;
    bus::Slot hostUnregistered_;
    bus::Slot question_; // the watcher's answer on its way
    bool watcherHost_ = false;
    int watcherQuestions_ = 0;
    std::unique_ptr<XEmbedTray> xembed_;
    std::function<void(IconPress)> pressed_; // the XEmbed icon's
    bool available_ = false;
    bool statusNotifierIcon_ = false; // the icon made last went to a watcher's host
    std::function<void(TrayChange)> changed_;
    TimerHandle poll_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // posted work holds it weakly
};

} // namespace velkaro
