#pragma once

#include "Platform/Queue.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct xcb_connection_t;

namespace velkaro {

// Calls `take` when it is made and again when it goes: around a round trip, while which xcb
// reads every event that comes before the reply and keeps it until it is taken.
// Lets one thread's X connections be cut from another thread, so that a thread that waits on a
// server that does not answer (another client holds it grabbed, or it hangs) can still be
// ended and joined. A thread adopts a cut-off; every connection it opens from then on is
// registered with it until the connection closes. `cut` shuts down the sockets of those open
// now: a round trip waiting on one returns at once and the connection is broken. Connections
// the thread opens after the cut fail at once. A connection still being set up (`open` waits
// for the server's answer before the socket is known) is not cut: its thread goes on once the
// server answers or the socket closes.
class X11Cutoff {
  public:
    X11Cutoff();
    ~X11Cutoff();
    X11Cutoff(const X11Cutoff&) = delete;
    X11Cutoff& operator=(const X11Cutoff&) = delete;

    // Makes the connections the calling thread opens from now on this cut-off's.
    void adoptThisThread();
    // From any thread; lasting.
    void cut();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

template <typename Take> class EventsTakenAround {
  public:
    explicit EventsTakenAround(Take take) : take_(std::move(take)) { take_(); }
    ~EventsTakenAround() { take_(); }
    EventsTakenAround(const EventsTakenAround&) = delete;
    EventsTakenAround& operator=(const EventsTakenAround&) = delete;

  private:
    Take take_;
};

// One connection to an X server over xcb, with the few requests the desktop services
// share: interned atoms, window properties and the window manager's presence. Requests
// that fail (a window that vanished, a broken connection) read as empty. Not for use from
// several threads at once.
//
// The server sends every client events it never asked for (a MappingNotify at each change
// of the keyboard or pointer map) and reports the errors of unchecked requests as events;
// xcb keeps whatever it has read until it is taken. The requests here discard the events
// that came before them and those read while they waited, so a connection whose owner reads
// no events holds none after them. An owner that reads events itself makes its own round
// trips through `raw()` and takes the events after them.
class X11Connection {
  public:
    using Window = std::uint32_t;
    using Atom = std::uint32_t;

    // The most a property read takes, unless the caller asks for less.
    static constexpr std::size_t maxPropertyBytes = 256 * 1024;
    static constexpr double drainPause = 0.1; // seconds

    // None when `display` is empty or the server cannot be reached.
    [[nodiscard]] static std::unique_ptr<X11Connection> open(const std::string& display);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // True once the connection broke; it never recovers, so open a new one.
    [[nodiscard]] bool broken() const;
    [[nodiscard]] Window root() const { return root_; }
    [[nodiscard]] xcb_connection_t* raw() const { return connection_; }

    // Drops every event (and error of an unchecked request) that has come, without waiting:
    // for owners that make round trips of their own through `raw()` and read no events.
    void discardEvents();
    // Discards the events that have come now and again when the result goes: hold it around a
    // round trip made through `raw()`.
    [[nodiscard]] auto eventsDiscardedAround() {
        return EventsTakenAround([this] { discardEvents(); });
    }
    // From now on also discards the events as they come while the connection is idle, on the
    // thread of `watching`, until the connection closes or breaks; without it the server keeps
    // them for a connection that makes no requests. A stream of them is taken every
    // `drainPause` seconds (see `watchReadablePaced`). Then use the connection on that thread
    // and close it there, before `watching` goes. Not for a connection whose owner reads
    // events.
    void discardEventsOn(ReadableWatching& watching);

    // The atom of a name, interned on first use and cached; 0 when the server did not answer.
    [[nodiscard]] Atom atom(std::string_view name);
    // Interns several names with one round trip.
    void intern(const std::vector<std::string_view>& names);

    // At most the first `maxItems` 32-bit items of a property of `type`; empty when absent or
    // of another format. `lastItems` reads its last `maxItems` items instead, whatever its
    // length (two round trips).
    [[nodiscard]] std::vector<std::uint32_t> items(Window window, Atom property, Atom type,
                                                   std::size_t maxItems = maxPropertyBytes / 4);
    [[nodiscard]] std::vector<std::uint32_t> lastItems(Window window, Atom property, Atom type, std::size_t maxItems);
    // The same property of several windows, in window order. The requests are sent in
    // batches, each answered before the next goes, so that a long list of windows holds a
    // bounded number of replies at a time.
    [[nodiscard]] std::vector<std::vector<std::uint32_t>> items(const std::vector<Window>& windows,
                                                                Atom property, Atom type,
                                                                std::size_t maxItems = maxPropertyBytes / 4);
    // At most the first `maxBytes` bytes of an 8-bit property of `type`; none when absent. A
    // caller that compares the value with a known one asks for one byte more than that, so
    // that a longer value cannot read as equal.
    [[nodiscard]] std::optional<std::string> bytes(Window window, Atom property, Atom type,
                                                   std::size_t maxBytes = maxPropertyBytes);
    // The same property of several windows, in window order, in batches as `items`.
    [[nodiscard]] std::vector<std::optional<std::string>> bytes(const std::vector<Window>& windows,
                                                                Atom property, Atom type,
                                                                std::size_t maxBytes = maxPropertyBytes);

    // The window of the client that owns the selection of that name (a tray's
    // `_NET_SYSTEM_TRAY_S0`, a compositor's `_NET_WM_CM_S0`) as the server says now; 0 when
    // none does or the server does not answer.
    [[nodiscard]] Window selectionOwner(std::string_view name);
    [[nodiscard]] bool selectionOwned(std::string_view name) { return selectionOwner(name) != 0; }

    // Whether an EWMH window manager runs: the root's `_NET_SUPPORTING_WM_CHECK` names a
    // window whose own property names itself.
    [[nodiscard]] bool windowManagerPresent();

  private:
    X11Connection(xcb_connection_t* connection, Window root) : connection_(connection), root_(root) {}

    xcb_connection_t* connection_;
    std::shared_ptr<X11Cutoff::State> cutoff_; // where the socket is registered; none: nowhere
    Window root_;
    std::unordered_map<std::string, Atom> atoms_;
    SourceHandle drain_;
};

} // namespace velkaro
