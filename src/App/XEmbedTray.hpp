#pragma once

#include "Platform/Queue.hpp"
#include "UI/MenuBarIcon.hpp"

#include <QIcon>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkaro {

class X11Connection;

// An XEmbed system tray on an X display, as the freedesktop System Tray protocol has it, and
// the application's one icon in it.
//
// The tray is the client that owns the selection `_NET_SYSTEM_TRAY_S0`, as the server says
// when asked: asked at the start, and again whenever a client announces a new owner
// (MANAGER), the owner's window goes, or a dock request found no taker in time. A MANAGER
// that names no new owner changes nothing, and structure events another client sends are
// not taken for the server's.
//
// The icon is a window of this object's own, made once and kept while the trays come and go
// (made again only when a tray destroys it, or asks for a visual of another depth). While it
// is shown, it is docked in the tray that owns the selection now: a dock request is sent to
// the owner, and again, at most `maxDockRequests` times in a row, when it has not led to the
// icon being reparented into a window of the owner's client (or told it is embedded) within
// `dockRetry` seconds, when the tray hands the icon back to the root, and when a new tray
// takes the selection. It takes the tray's `_NET_SYSTEM_TRAY_VISUAL` where that is one it
// can draw in (32-bit ARGB), and is otherwise drawn over the tray's own background; it draws
// its picture at the screen's scale in the middle of the size the tray gives it, smaller
// where that is smaller. A press of its first button is told; its tool tip shows while the
// pointer rests on it.
//
// Events are read as they come on a connection of their own, on the main loop, a stream of them
// every `eventPause`; questions go on a second one. Main thread only.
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

    static constexpr double dockRetry = 4.0; // seconds
    // The events of a stream are read every so often (see `watchReadablePaced`): a click
    // waits no longer than this behind another client's storm of events.
    static constexpr double eventPause = 0.05; // seconds
    static constexpr int maxDockRequests = 8;
    // The icon's side before a tray gives it a size, in pixels at scale 1.
    static constexpr int side = 22;

    // None when `display` is empty or cannot be reached.
    [[nodiscard]] static std::unique_ptr<XEmbedTray> open(MainQueue& main, ReadableWatching& watching,
                                                          const std::string& display, Listener listener);
    ~XEmbedTray();
    XEmbedTray(const XEmbedTray&) = delete;
    XEmbedTray& operator=(const XEmbedTray&) = delete;

    // A tray owns the selection.
    [[nodiscard]] bool present() const { return owner_ != 0; }

    // Puts the icon in the tray, now and whenever a tray is there; `hide` takes it out.
    void show();
    void hide();
    void setPicture(const QIcon& picture);
    void setToolTip(const QString& text);
    [[nodiscard]] QString toolTip() const { return toolTip_; }
    // Where the tray shows the icon, in global coordinates; empty while it is in no tray.
    [[nodiscard]] QRect geometry() const;
    // The foreground the tray states, where it states all of `_NET_SYSTEM_TRAY_COLORS`, and
    // the colour the screen shows in the corners of the icon's place, which the icon leaves
    // clear; none while no tray is there, or the icon is not docked and the tray states none.
    [[nodiscard]] std::optional<MenuBarIcon::TrayColours> colours();

    // The icon's window; 0 while it has none.
    [[nodiscard]] std::uint32_t window() const { return window_; }

  private:
    struct Drawing;
    XEmbedTray(MainQueue& main, std::unique_ptr<X11Connection> questions, std::unique_ptr<X11Connection> events,
               Listener listener);
    void start(ReadableWatching& watching);

    // What the events of one read may have brought about, acted on together.
    struct Heard {
        bool owner = false;      // the selection may have a new owner: ask
        bool windowGone = false; // the icon's window was destroyed
        bool docking = false;    // the icon's parent or embedding changed
        bool surroundings = false;
        bool repaint = false;
        std::vector<std::uint32_t> presses; // of the first button, at the server's times
    };
    void readEvents();
    void send();
    void hear(const void* event, Heard& heard);
    void hearPointer(const void* event, std::uint8_t kind);

    void askOwner();
    void follow(std::uint32_t owner);
    // Makes the icon's window in the visual the tray asks for, where it has none in it.
    void ensureWindow();
    void dropWindow();
    // What was known of the icon's window, which is gone.
    void forgetWindow();
    void dock();
    void withdraw();
    // Docked: the icon's parent is one of the owner's client's windows, or the tray said so.
    void updateDocked();
    void paint();
    void noteState();
    [[nodiscard]] std::uint32_t trayVisual();

    MainQueue& main_;
    std::unique_ptr<X11Connection> x_;      // questions; its events are discarded
    std::unique_ptr<X11Connection> events_; // the icon's window and every event; no round trips
    Listener listener_;
    SourceHandle source_;
    bool readDue_ = false; // a read posted after a send
    std::unique_ptr<Drawing> drawing_;

    std::uint32_t owner_ = 0;     // the selection's owner followed; 0: none
    std::uint32_t window_ = 0;    // the icon's window; 0: none
    std::uint32_t visual_ = 0;    // its visual
    std::uint32_t colormap_ = 0;  // its colormap, where it is not the screen's
    std::uint32_t parent_ = 0;    // its parent, as the server last told
    std::uint32_t embedder_ = 0;  // the window that said it embeds the icon; 0: none
    QSize size_;                  // its size in pixels, as the server last told
    bool mapped_ = false;
    bool wanted_ = false;         // shown: in the tray whenever one is there
    bool docked_ = false;
    int dockRequests_ = 0;        // sent since the icon was last docked
    int withdrawals_ = 0;         // reparentings to the root of our own not yet told back
    TimerHandle dockDue_;
    QIcon picture_;
    QString toolTip_;
    TimerHandle toolTipDue_;
    bool toolTipShown_ = false;
    QPoint pointer_;              // where the pointer entered the icon, in pixels
    bool loggedPresent_ = false;  // the state last logged
    TimerHandle logDue_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // posted work holds it weakly
};

} // namespace velkaro
