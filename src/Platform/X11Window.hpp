#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

struct xcb_connection_t;

// What the application asks of top-level windows on X11, its own or other clients', on any
// xcb connection (its own or the toolkit's): the state the window manager gives a window,
// and the window manager's activation of one.
namespace velkaro::X11Window {

using Window = std::uint32_t;
using Atom = std::uint32_t;

// ICCCM's WM_STATE: what the window manager has made of a top-level window.
enum class WmState : std::uint32_t { withdrawn = 0, normal = 1, iconic = 3 };

// The bit of an event's response type that marks one another client sent (SendEvent) rather
// than one the server made.
constexpr std::uint8_t sentEventBit = 0x80;

// The kind of an event (its response type without the bit of a sent event).
[[nodiscard]] constexpr std::uint8_t eventKind(std::uint8_t responseType) {
    return static_cast<std::uint8_t>(responseType & ~sentEventBit);
}

// Whether another client sent the event rather than the server.
[[nodiscard]] constexpr bool sentByClient(std::uint8_t responseType) { return (responseType & sentEventBit) != 0; }

// The window's WM_STATE (interned as `wmStateAtom`); none where it has none (never managed,
// or withdrawn by a window manager that removes it), the window is gone or the server does
// not answer. A round trip; the caller takes the events it reads meanwhile.
[[nodiscard]] std::optional<WmState> wmState(xcb_connection_t* connection, Window window, Atom wmStateAtom);

// The atom of `name` on the connection's server, made if it is new; none where the server did
// not answer. A round trip.
[[nodiscard]] Atom internAtom(xcb_connection_t* connection, std::string_view name);

// Sends a 32-bit client message of `type` about `window`, its data `data`, to `destination`:
// for the clients that select `eventMask` on it, or with no mask to the client that made it.
// Not flushed. With `checked`, waits for the server to take it (a round trip) and tells
// whether it did; without, returns true at once.
bool sendClientMessage(xcb_connection_t* connection, Window destination, Window window, Atom type,
                       const std::array<std::uint32_t, 5>& data, std::uint32_t eventMask, bool checked = false);

// Asks the window manager to show `window` in front with the focus, on the user's behalf, the
// way a task bar or pager asks (`_NET_ACTIVE_WINDOW`, interned as `activeWindowAtom`, sent to
// the root `root`): that also brings back a minimised window and ends "show desktop". With
// `checked`, waits for the server to take the request (a round trip) and tells whether it did;
// without, sends it and returns true at once.
bool requestActivation(xcb_connection_t* connection, Window root, Window window, Atom activeWindowAtom,
                       bool checked);

} // namespace velkaro::X11Window
