#pragma once

// The X keyboard extension over xcb, for the keyboard's implementation files only: its
// header, replies owned as they are freed, and the extension's set-up on a connection.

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

struct Free {
    void operator()(void* reply) const { std::free(reply); }
};
// A reply or error of xcb, freed when it goes.
template <typename T> using Reply = std::unique_ptr<T, Free>;

// Enables XKB on the connection; the event code of its events, none without XKB.
[[nodiscard]] std::optional<std::uint8_t> setUp(xcb_connection_t* connection);

} // namespace velkaro::xkb
