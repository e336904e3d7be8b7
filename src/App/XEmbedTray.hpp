#pragma once

#include "Platform/Queue.hpp"
#include "Platform/X11Tray.hpp"
#include "UI/MenuBarIcon.hpp"

#include <QIcon>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velkaro {

// The application's one icon in an XEmbed system tray on an X display (see `X11Tray`, which
// does all of the X work on a thread of its own): what it shows, drawn here, and what the
// tray tells of it, as last read. No question asked here waits on the X server.
//
// The picture is drawn at the screen's scale in the middle of the place the tray gives the
// icon: at its own size in a place of the icon's `side` (or up to `growFrom` times as large),
// larger in a larger place (as large as fits, at most `largestPicture`), smaller where the
// place is smaller. A press of its first
// button is told; its tool tip shows while the pointer rests on it. Main thread only.
class XEmbedTray {
  public:
    struct Listener {
        // A tray came or went: ask `present()` again.
        std::function<void()> presence;
        // What the tray shows around the icon may have changed (the icon was docked, moved
        // or exposed, or the tray stated other colours): ask `colours()` again.
        std::function<void()> surroundings;
        // The icon's first button was pressed, at that time of the server's clock (ms).
        std::function<void(std::uint32_t serverTime)> pressed;
    };

    static constexpr double dockRetry = X11Tray::dockRetry;
    static constexpr int maxDockRequests = X11Tray::maxDockRequests;
    // The icon's side before a tray gives it a size, in pixels at scale 1.
    static constexpr int side = 22;
    // The longest side of the picture in the largest place, and the largest side the icon asks
    // a tray for, in pixels at scale 1.
    static constexpr int largestPicture = 64;
    // The picture grows only in a place this many times the icon's `side` or larger.
    static constexpr double growFrom = 1.5;

    // None when `display` is empty. A display that cannot be reached is tried again.
    [[nodiscard]] static std::unique_ptr<XEmbedTray> open(MainQueue& main, const std::string& display,
                                                          Listener listener);
    ~XEmbedTray();
    XEmbedTray(const XEmbedTray&) = delete;
    XEmbedTray& operator=(const XEmbedTray&) = delete;

    // A tray owns the selection, as last read.
    [[nodiscard]] bool present() const { return reading_.present; }

    // Puts the icon in the tray, now and whenever a tray is there; `hide` takes it out.
    void show();
    void hide();
    void setPicture(const QIcon& picture);
    void setToolTip(const QString& text);
    [[nodiscard]] QString toolTip() const { return toolTip_; }
    // Where the tray shows the icon, in global coordinates; empty while it is in no tray.
    [[nodiscard]] QRect geometry() const;
    // The foreground the tray states, where it states all of `_NET_SYSTEM_TRAY_COLORS`, and
    // the colour most of the screen shows under the icon's place around its picture; none
    // while no tray is there, or the icon is not placed and the tray states none.
    [[nodiscard]] std::optional<MenuBarIcon::TrayColours> colours() const;

    // The size the picture is drawn at in a place of `place` pixels at the screen's `ratio`.
    [[nodiscard]] static QSize pictureSize(QSize place, double ratio);

  private:
    XEmbedTray(MainQueue& main, Listener listener);

    void heard(const TrayReading& reading);
    void heardPointer(std::optional<std::array<int, 2>> at);
    void hideToolTip();
    void draw();
    void noteState();

    MainQueue& main_;
    Listener listener_;
    std::unique_ptr<X11Tray> x_;
    TrayReading reading_;
    QIcon picture_;
    QSize drawnSize_; // the size the picture was last drawn at, in pixels
    QString toolTip_;
    TimerHandle toolTipDue_;
    bool toolTipShown_ = false;
    QPoint pointer_;             // where the pointer is on the icon, in pixels
    bool loggedPresent_ = false; // the state last logged
    TimerHandle logDue_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // posted work holds it weakly
};

} // namespace velkaro
