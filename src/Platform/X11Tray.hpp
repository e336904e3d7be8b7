#pragma once

#include "Platform/Queue.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velkaro {

class X11Thread;

// A picture for the icon: premultiplied 0xAARRGGBB words, row after row.
struct TrayPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;

    friend bool operator==(const TrayPixels&, const TrayPixels&) = default;
};

// A rectangle of the screen, in pixels.
struct TrayPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    [[nodiscard]] bool empty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const TrayPlace&, const TrayPlace&) = default;
};

// What was last read of the tray and the icon in it.
struct TrayReading {
    bool present = false;     // a tray owns the selection
    std::uint32_t window = 0; // the icon's window; 0 while it has none
    // The icon's size, as the server last told; where it shows on the screen, empty while it
    // is not docked and mapped.
    int width = 0;
    int height = 0;
    TrayPlace place;
    // The foreground the tray states as 16-bit red, green and blue, where it states all of
    // `_NET_SYSTEM_TRAY_COLORS`.
    std::optional<std::array<std::uint16_t, 3>> foreground;
    // The colour (0xRRGGBB) most of the screen shows under the icon's place around its
    // picture; none where the icon is not placed or the screen's pixels cannot be read.
    std::optional<std::uint32_t> background;

    friend bool operator==(const TrayReading&, const TrayReading&) = default;
};

// The colour (0xRRGGBB) most of `pixels` (0x..RRGGBB words) show where `counted` is not 0
// (all of them where it is empty): the fullest of the colour cells 8 levels wide on
// each channel, as the mean of its pixels, so that a background of one colour with a few
// bright edge rows, or one running slowly from one shade to another, reads as its body.
// None where no pixel is counted.
[[nodiscard]] std::optional<std::uint32_t> mostCommonColour(std::span<const std::uint32_t> pixels,
                                                            std::span<const std::uint8_t> counted = {});

// The rows of `width` 32-bit pixels that one PutImage may carry within a request of at most
// `maxRequestBytes`; at least 1.
[[nodiscard]] int rowsPerRequest(int width, std::uint64_t maxRequestBytes);

// The side the icon's size hints state once a tray has given it `width` × `height` while they
// stated `stated`: where the tray sized one side as the hints ask and fixed the other (as a
// panel fixes its height), the fixed side, so that the tray makes the place square; else
// `stated`, as a tray that sizes both sides itself reads no hints. From `least` to `most`.
[[nodiscard]] int hintedSide(int stated, int width, int height, int least, int most);

// An XEmbed system tray on an X display, as the freedesktop System Tray protocol has it, and
// the application's one icon in it, all of its X work on a thread of its own: however long
// another client holds the server, the thread that asks waits on nothing.
//
// The tray is the client that owns the selection `_NET_SYSTEM_TRAY_S0`, as the server says
// when asked: asked at the start, and again whenever a client announces a new owner
// (MANAGER), the owner's window goes, or a dock request found no taker in time. A MANAGER
// that names no new owner changes nothing, and structure events another client sends are
// not taken for the server's.
//
// The icon is a window of this object's own, kept while the trays come and go (made again
// when a tray destroys it, asks for a visual of another depth, or the connection is opened
// again: one window at a time). While it is shown, it is docked in the tray that owns the
// selection now: a dock request is sent to the owner, and again, at most `maxDockRequests`
// times in a row, when the icon has not been reparented into a window of the owner's client
// within `dockRetry` seconds, when the tray hands the icon back to the root, and when a new
// tray takes the selection. Docked means that alone: a tray's word that it embeds the icon
// is not taken, as another client may send it. Its `_XEMBED_INFO` stays as it was written:
// written again with each dock request and whenever another client changes it.
//
// It takes the tray's `_NET_SYSTEM_TRAY_VISUAL` where that is one it can draw in (32-bit
// ARGB), and is otherwise drawn over the tray's own background with X RENDER. The picture is
// drawn in the middle of whatever size the tray gives the icon, the rest left to the tray's
// background, each image sent within the server's longest request; a storm of sizes is drawn
// at most every `settlePause`, its last size always. Its size hints (WM_NORMAL_HINTS, which
// trays that make a socket for each icon size it by) ask for a square of `side` with each dock
// request, then for a square of the side the tray fixed (see `hintedSide`), up to
// `largestSide`: such a tray gives a tall panel's icon a square as tall as the panel.
//
// A connection that breaks (the server cut it, a request it refused, the server reset) is
// opened again `reopenPause` seconds later, longer while the display cannot be reached (up to
// `longestReopenPause`), and the icon made again and docked in the tray there is then.
//
// Whatever it learns is posted to `main`. All calls from one thread (the one of `main`).
class X11Tray {
  public:
    struct Listener {
        // What was read now that something may have changed (the icon was docked, moved or
        // exposed, the tray stated other colours): storms at most every `settlePause`.
        std::function<void(const TrayReading&)> changed;
        // The icon's first button was pressed, at that time of the server's clock (ms); told
        // after the reading of that moment.
        std::function<void(std::uint32_t serverTime)> pressed;
        // The pointer entered or moved on the icon, at that point of the screen (pixels), or
        // left it (none).
        std::function<void(std::optional<std::array<int, 2>> at)> pointer;
    };
    // What the icon's window is called, for task bars and window lists.
    struct Naming {
        std::string windowClass; // WM_CLASS: instance and class, each ended by a zero byte
        std::string name;
        std::string host;
        std::uint32_t pid = 0;
    };

    static constexpr double dockRetry = 4.0; // seconds
    static constexpr int maxDockRequests = 8;
    // The events of a stream are read every so often (see `watchReadablePaced`): a click
    // waits no longer than this behind another client's storm of events.
    static constexpr double eventPause = 0.05;        // seconds
    static constexpr double settlePause = 0.2;        // seconds between drawings and readings in a storm
    static constexpr double reopenPause = 1.0;        // seconds
    static constexpr double longestReopenPause = 8.0; // seconds
    // The most of the screen read under the icon, in pixels on each side, around its middle.
    static constexpr int readSide = 96;

    // Starts following the tray on `display` (nothing where it is empty); `side` is the
    // icon's size in pixels before a tray gives it one, and the least its hints ask for;
    // `largestSide` the most they ask for.
    X11Tray(TaskQueue& main, std::string display, int side, int largestSide, Naming naming, Listener listener);
    ~X11Tray();
    X11Tray(const X11Tray&) = delete;
    X11Tray& operator=(const X11Tray&) = delete;

    // Puts the icon in the tray, now and whenever a tray is there; `hide` takes it out.
    void show();
    void hide();
    // The picture drawn in the middle of the icon; cut to the icon's size where it is larger.
    void setPicture(TrayPixels picture);
    // Reads where the icon is and what is under it again, and tells where that changed.
    void refresh();

  private:
    struct State;
    std::unique_ptr<X11Thread> thread_;
    std::shared_ptr<Listener> listener_; // the thread's posts hold it weakly
    std::shared_ptr<State> state_;       // used on the thread alone
};

} // namespace velkaro
