#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct xcb_connection_t;
struct xcb_screen_t;
struct xcb_visualtype_t;

// The screens, visuals and pixel formats a connection's server states at its start, and
// pixels in the server's byte order: what drawing in and reading from X windows needs. No
// round trips.
namespace velkaro::X11Pixels {

// The screen whose root is `root`; none where the server has no such screen.
[[nodiscard]] const xcb_screen_t* screenOf(xcb_connection_t* connection, std::uint32_t root);

// The visual of `id` on the screen of `root`, with its depth; none where the screen has none.
struct FoundVisual {
    const xcb_visualtype_t* type = nullptr;
    std::uint8_t depth = 0;
};
[[nodiscard]] FoundVisual findVisual(xcb_connection_t* connection, std::uint32_t root, std::uint32_t id);

// The bits a pixel of `depth` takes in an image; 0 where the server has no such format.
[[nodiscard]] int bitsPerPixel(xcb_connection_t* connection, std::uint8_t depth);

// A true-colour visual whose pixels are 0xAARRGGBB words (alpha where the depth is 32): the
// layout of premultiplied ARGB32 pixels.
[[nodiscard]] bool wordsAreArgb(const xcb_visualtype_t* visual);

// 32-bit `words` as the server's bytes, in its byte order.
[[nodiscard]] std::vector<std::uint8_t> serverWords(xcb_connection_t* connection, std::span<const std::uint32_t> words);

// The 32-bit pixels of a Z-format image the server sent, as words; `bytes` holds whole pixels.
[[nodiscard]] std::vector<std::uint32_t> wordsOf(xcb_connection_t* connection, std::span<const std::uint8_t> bytes);

// A pixel of the true-colour `visual` as 0xRRGGBB.
[[nodiscard]] std::uint32_t rgbOf(const xcb_visualtype_t& visual, std::uint32_t pixel);

} // namespace velkaro::X11Pixels
