/*
 * Reads and interns over an xcb connection the caller passes in, and sends client messages to
 * windows; nothing is kept between calls. Atoms interned once can be handed to the later calls,
 * and activation is a client message built on the general sender. Replies and errors sit in
 * `XcbReply`, so each return path frees them.
 */
#include "Platform/X11Window.hpp"

#include "Platform/XcbReply.hpp"

#include <algorithm>
#include <cstring>
#include <xcb/xcb.h>

namespace velkaro::X11Window {
namespace {

constexpr std::uint32_t sourcePager = 2; // of _NET_ACTIVE_WINDOW: a request on the user's behalf

} // namespace

std::optional<WmState> wmState(xcb_connection_t* connection, Window window, Atom wmStateAtom) {
    // As a property type, zero would mean any type to the server, so a failed `internAtom` ends
    // here without a round trip.
    if (wmStateAtom == XCB_ATOM_NONE) return std::nullopt;
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, /*_delete=*/0, window, wmStateAtom, wmStateAtom, /*long_offset=*/0,
                         /*long_length=*/1),
        nullptr));
    // A window without the property, or with one of another type, still gets a reply, but with no
    // value to copy from.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
    std::uint32_t state = 0;
    std::memcpy(&state, xcb_get_property_value(reply.get()), sizeof state);
    switch (state) {
    case static_cast<std::uint32_t>(WmState::withdrawn): return WmState::withdrawn;
    case static_cast<std::uint32_t>(WmState::normal): return WmState::normal;
    case static_cast<std::uint32_t>(WmState::iconic): return WmState::iconic;
    default: return std::nullopt; // ICCCM's obsolete zoom and inactive states, or nonsense
    }
}

Atom internAtom(xcb_connection_t* connection, std::string_view name) {
    const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, /*only_if_exists=*/0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : Atom{XCB_ATOM_NONE};
}

bool sendClientMessage(xcb_connection_t* connection, Window destination, Window window, Atom type,
                       const std::array<std::uint32_t, 5>& data, std::uint32_t eventMask, bool checked) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    std::copy(data.begin(), data.end(), message.data.data32);
    // X events are 32 bytes on the wire, and `xcb_send_event` reads that many from the pointer it
    // is given.
    char event[32] = {};
    static_assert(sizeof message == sizeof event);
    std::memcpy(event, &message, sizeof event);
    if (!checked) {
        xcb_send_event(connection, /*propagate=*/0, destination, eventMask, event);
        return true;
    }
    // `xcb_request_check` returns null on success but also when the connection broke, hence the
    // second test below.
    const XcbReply<xcb_generic_error_t> error(
        xcb_request_check(connection, xcb_send_event_checked(connection, /*propagate=*/0, destination, eventMask, event)));
    return !error && xcb_connection_has_error(connection) == 0;
}

bool requestActivation(xcb_connection_t* connection, Window root, Window window, Atom activeWindowAtom,
                       bool checked) {
    // From a pager, at no time in particular, from no window of the requester's own in front.
    const bool sent = sendClientMessage(connection, root, window, activeWindowAtom,
                                        {sourcePager, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0},
                                        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, checked);
    // A checked send has already been pushed out by the wait for its answer; an unchecked one may
    // still sit in xcb's buffer.
    if (!checked) xcb_flush(connection);
    return sent;
}

} // namespace velkaro::X11Window
