#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QPixmap;
class QSystemTrayIcon;

namespace velkaro {

class StateAggregator;

// The status item in the desktop's tray: a fixed 22 px grey disc with the tool tip
// "agent zumbrel", no menu; a click does nothing. It is in the tray while it is inserted
// and the desktop has a tray. A desktop without a tray shows nothing, which counts as a
// hidden icon; the user's choice is left as it is. Main thread only.
class StatusItem {
  public:
    explicit StatusItem(bool trayAvailable);
    ~StatusItem();
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    // Whether the desktop has a tray now.
    [[nodiscard]] static bool systemTrayAvailable();

    void setInserted(bool inserted);
    // In the tray: inserted, with a tray to be in.
    [[nodiscard]] bool shown() const { return icon_ != nullptr; }

    [[nodiscard]] const QString& toolTip() const { return toolTip_; }
    // Writes the tool tip only when it differs.
    void setToolTip(const QString& text);

    [[nodiscard]] static QPixmap image();
    static constexpr int imageSize = 22; // pixels

  private:
    bool trayAvailable_;
    QString toolTip_ = QStringLiteral("agent zumbrel");
    std::unique_ptr<QSystemTrayIcon> icon_;
};

// The status item's tool tip, from the hub's state, written only when it changed.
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

    // Shows the window, brings it to the front and gives it the focus.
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
