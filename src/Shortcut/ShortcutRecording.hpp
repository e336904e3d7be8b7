#pragma once

#include "Shortcut/Shortcut.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velkaro {

// A key pressed while the user records a shortcut, as the shortcut model knows keys.
struct PressedKey {
    std::uint16_t keyCode = 0;               // the key's position (`KeyPositions`)
    std::optional<std::string> characters{}; // what the key types with no modifier; none for nothing
    bool operator==(const PressedKey&) const = default;
};

// Turns the window system's numbers of pressed keys into key positions and their text.
class KeyTranslating {
  public:
    virtual ~KeyTranslating() = default;
    // The key with the window system's number `nativeKeyCode` (the keycode on X11); none
    // for a key outside the key table (modifiers, the keypad, media keys) and when the
    // keyboard cannot be read.
    [[nodiscard]] virtual std::optional<PressedKey> key(std::uint32_t nativeKeyCode) = 0;
};

// What one key press does to a recording under way.
struct RecordedPress {
    enum class Kind {
        ignored,   // a key without a key text: recording goes on
        cancelled, // Escape alone: recording ends, nothing changes
        cleared,   // Backspace or Delete alone: recording ends, the shortcut is removed
        recorded,  // recording ends with `shortcut` as the candidate
    };
    Kind kind = Kind::ignored;
    std::optional<Shortcut> shortcut{};
    bool operator==(const RecordedPress&) const = default;

    // The press of `key` with the modifiers `held` (control, option, shift and command;
    // other bits are dropped). A key with no modifier but a key text is a candidate like
    // any other: refusing it is the application's part. With a modifier, Delete and Escape
    // are candidates too ("Super+Backspace").
    [[nodiscard]] static RecordedPress of(const PressedKey& key, Shortcut::Modifiers held);
};

} // namespace velkaro
