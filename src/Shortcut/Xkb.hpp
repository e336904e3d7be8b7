#pragma once

// The X keyboard extension over xcb, for the keyboard's implementation files only: its
// header, replies owned as they are freed, and the extension's set-up on a connection.

#include "Platform/XcbReply.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>
// xcb's XKB header names a member `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace velkaro::xkb {

template <typename T> using Reply = XcbReply<T>;

// Enables XKB on the connection; the event code of its events, none without XKB.
[[nodiscard]] std::optional<std::uint8_t> setUp(xcb_connection_t* connection);

} // namespace velkaro::xkb
