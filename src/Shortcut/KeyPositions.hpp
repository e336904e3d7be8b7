#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velkaro {

// The stored key codes are fixed numbers of key positions (8 is the key the American
// layout types C on, 36 Enter, 49 Space): they name a key's position on the keyboard, not
// what it types, and do not depend on the X server. The X server names the same positions
// with XKB key names
// ("AB03" is the key the American layout types C on). This one fixed table translates
// between the two, both ways; every translation goes through it.
//
// It holds the codes 0 to 50 (letters, digits, punctuation, Enter, Tab, Space) and the
// named keys of `Shortcut::namedKeys()`; the keypad is left out. Of the two keys that
// differ between ISO and ANSI boards, code 50 (the ANSI grave key left of 1) is "TLDE",
// the key left of 1 on every PC board, and code 10 (the section key, on ISO boards only)
// is "LSGT", the key only ISO PC boards have, right of the left Shift.
struct KeyPositions {
    KeyPositions() = delete;

    struct Row {
        std::uint16_t keyCode;
        std::string_view xkbName;
    };

    [[nodiscard]] static std::span<const Row> rows();
    // The XKB name of a key code; none for a code not in the table.
    [[nodiscard]] static std::optional<std::string_view> xkbName(std::uint16_t keyCode);
    // The key code of an XKB name; none for a name not in the table (aliases such as "LatA"
    // are the keymap's to resolve first).
    [[nodiscard]] static std::optional<std::uint16_t> keyCode(std::string_view xkbName);
};

} // namespace velkaro
