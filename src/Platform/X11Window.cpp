#include "Platform/X11Window.hpp"

#include "Platform/XcbReply.hpp"

#include <cstring>
#include <xcb/xcb.h>

namespace velkaro::X11Window {
namespace {

constexpr std::uint32_t sourcePager = 2; // of _NET_ACTIVE_WINDOW: a request on the user's behalf

} // namespace

std::optional<WmState> wmState(xcb_connection_t* connection, Window window, Atom wmStateAtom) {
    if (wmStateAtom == XCB_ATOM_NONE) return std::nullopt;
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, /*_delete=*/0, window, wmStateAtom, wmStateAtom, /*long_offset=*/0,
                         /*long_length=*/1),
        nullptr));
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

bool requestActivation(xcb_connection_t* connection, Window root, Window window, Atom activeWindowAtom,
                       bool checked) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = activeWindowAtom;
    message.data.data32[0] = sourcePager;
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = XCB_WINDOW_NONE; // the requester has no window of its own in front
    char event[32] = {};
    static_assert(sizeof message == sizeof event);
    std::memcpy(event, &message, sizeof event);
    constexpr std::uint32_t toManager = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    if (!checked) {
        xcb_send_event(connection, /*propagate=*/0, root, toManager, event);
        xcb_flush(connection);
        return true;
    }
    const XcbReply<xcb_generic_error_t> error(
        xcb_request_check(connection, xcb_send_event_checked(connection, /*propagate=*/0, root, toManager, event)));
    return !error && xcb_connection_has_error(connection) == 0;
}

} // namespace velkaro::X11Window
