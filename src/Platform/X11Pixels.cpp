/*
 * Looks up screens, visuals and pixel formats in the setup data xcb holds for a connection, and
 * converts pixels between 32-bit words, the server's bytes and 0xRRGGBB. The lookups walk xcb's
 * iterators and return pointers into that setup, which xcb owns, so these are valid only while the
 * connection is open. Both byte conversions take their order from the setup's image byte order.
 */
#include "Platform/X11Pixels.hpp"

#include <xcb/xcb.h>

#include <bit>

namespace velkaro::X11Pixels {

const xcb_screen_t* screenOf(xcb_connection_t* connection, std::uint32_t root) {
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem; xcb_screen_next(&screens))
        if (screens.data->root == root) return screens.data;
    return nullptr;
}

// The depth comes from the list the visual was found in, as a visual type does not carry its own.
FoundVisual findVisual(xcb_connection_t* connection, std::uint32_t root, std::uint32_t id) {
    const xcb_screen_t* screen = screenOf(connection, root);
    if (!screen) return {};
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths))
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
            if (visuals.data->visual_id == id) return {visuals.data, depths.data->depth};
    return {};
}

int bitsPerPixel(xcb_connection_t* connection, std::uint8_t depth) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
        if (formats.data->depth == depth) return formats.data->bits_per_pixel;
    return 0;
}

bool wordsAreArgb(const xcb_visualtype_t* visual) {
    return visual && visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR && visual->red_mask == 0xff0000 &&
           visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
}

// Shifting by value makes the host's byte order irrelevant: 0x11223344 becomes 44 33 22 11 for an
// LSB-first server, else 11 22 33 44.
std::vector<std::uint8_t> serverWords(xcb_connection_t* connection, std::span<const std::uint32_t> words) {
    const bool lsb = xcb_get_setup(connection)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    std::vector<std::uint8_t> bytes(words.size() * 4);
    std::size_t at = 0;
    for (const std::uint32_t word : words)
        for (int i = 0; i < 4; ++i) bytes[at++] = static_cast<std::uint8_t>(word >> (8 * (lsb ? i : 3 - i)));
    return bytes;
}

std::vector<std::uint32_t> wordsOf(xcb_connection_t* connection, std::span<const std::uint8_t> bytes) {
    const bool lsb = xcb_get_setup(connection)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    std::vector<std::uint32_t> words(bytes.size() / 4);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::uint8_t* b = &bytes[i * 4];
        // The top byte is widened first: promoted to int, 0x80 or more would shift into the sign
        // bit.
        words[i] = lsb ? b[0] | (b[1] << 8U) | (b[2] << 16U) | (std::uint32_t{b[3]} << 24U)
                       : (std::uint32_t{b[0]} << 24U) | (b[1] << 16U) | (b[2] << 8U) | b[3];
    }
    return words;
}

std::uint32_t rgbOf(const xcb_visualtype_t& visual, std::uint32_t pixel) {
    const auto channel = [pixel](std::uint32_t mask) -> std::uint32_t {
        // A zero mask would shift by 32 and divide by zero below.
        if (mask == 0) return 0;
        // Scales any channel width to 0..255: mask 0xf800 and pixel 0x8000 give 16 * 255 / 31 =
        // 131.
        const auto value = (pixel & mask) >> std::countr_zero(mask);
        const auto top = mask >> std::countr_zero(mask);
        return static_cast<std::uint32_t>(value * 255 / top);
    };
    return (channel(visual.red_mask) << 16U) | (channel(visual.green_mask) << 8U) | channel(visual.blue_mask);
}

} // namespace velkaro::X11Pixels
