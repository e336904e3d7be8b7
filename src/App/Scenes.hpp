#pragma once

#include "UI/TrayPresenter.hpp"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>


namespace velkaro {

class MainQueue;
class ReadableWatching;
class StateAggregator;
class PanelCommands;

// The status item of the application: the tray presenter over the state hub, with the
// desktop's tray unless another is given. Its icon is in the tray while the hub's
// `showMenuBarIcon` is on and a tray is there; a tray that appears later gets it, and the
// hub hears whether one is there. Main thread only.
class StatusItem {
  public:
    struct Parts {
        std::shared_ptr<StateAggregator> hub;
        MainQueue& main;
        ReadableWatching& watcher;
        std::function<void()> openPreferences{};
        std::function<void()> quit{};
        // Opens a web address for the panel; none: the toolkit's handler.
        PanelDispatcher::OpenURL open{};
        // None: the desktop's, a StatusNotifierWatcher on the session bus or an XEmbed
        // tray on $DISPLAY, watched on `main` and `watcher`.
        std::unique_ptr<Tray> tray{};
    };

    explicit StatusItem(Parts parts);
    ~StatusItem();
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    [[nodiscard]] TrayPresenter& presenter() { return *presenter_; }
    // In a tray now.
    [[nodiscard]] bool shown() const;
    // The icon's picture; null while not shown.
    [[nodiscard]] QImage iconImage() const;

  private:
    class HubHost;

    std::shared_ptr<StateAggregator> hub_;
    std::unique_ptr<HubHost> host_;
    std::unique_ptr<PanelCommands> commands_;
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<TrayPresenter> presenter_;
};

// The status item's tool tip: its spoken label from the hub's state, written only when it
// changed; nothing while the icon is not in a tray. Trays give an icon no spoken label of
// its own, so the tool tip is where that label is read.
struct MenuBarToolTip {
    static void update(const StateAggregator& hub, StatusItem& item);
};

// Whether the status item is inserted: the hub's `showMenuBarIcon`. Writing a different
// value stores it through the hub, which persists it under "MenuBar.showIcon".
struct MenuBarIconBinding {
    StateAggregator& hub;
    [[nodiscard]] bool get() const;
    void set(bool value) const;
};

// The one settings window: top-level, object name "settings", fixed at 480 × 500 pixels,
// hidden until opened. Its content is built by `content` each time the window opens and
// dropped when it is closed (not when it is minimised), so that a closed window follows
// nothing; the content sets the title. Without `content` the window stays empty. Main
// thread only.
class SettingsWindow {
  public:
    using Content = std::function<std::unique_ptr<QWidget>()>;

    static constexpr int width = 480;
    static constexpr int height = 500;

    explicit SettingsWindow(Content content = {});
    ~SettingsWindow();
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;

    // Shows the window (restored, where it was minimised; mapped again, where another client
    // unmapped it), brings it to the front and gives it the focus. A window that was open
    // keeps its content.
    void open();
    [[nodiscard]] QWidget& window() { return *window_; }
    // The content while the window is open; null otherwise.
    [[nodiscard]] QWidget* content() const;

  private:
    class Closing;

    Content build_;
    std::unique_ptr<QWidget> window_;
    QPointer<QWidget> content_;
    std::unique_ptr<Closing> closing_;
};

} // namespace velkaro
