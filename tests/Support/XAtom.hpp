#pragma once

#include "Platform/XcbReply.hpp"

#include <xcb/xcb.h>

#include <cstdint>
#include <string_view>

namespace velkaro::testing {

// The atom of `name` on the connection's server, made if it is new; none where the server
// did not answer.
inline xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name) {
    const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

} // namespace velkaro::testing
