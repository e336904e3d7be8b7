/*
 * Decides what a key press does to a recording: Backspace, Delete and Escape without modifiers act
 * on the recording itself, and other presses become a candidate if `Shortcut::keyName` finds a
 * text for them.
 */
#include "Shortcut/ShortcutRecording.hpp"

namespace velkaro {
namespace {

constexpr std::uint16_t backspaceKey = 51;
constexpr std::uint16_t escapeKey = 53;
constexpr std::uint16_t deleteKey = 117;

} // namespace

RecordedPress RecordedPress::of(const PressedKey& key, Shortcut::Modifiers held) {
    const Shortcut::Modifiers modifiers{held.raw & (Shortcut::Modifiers::control | Shortcut::Modifiers::option |
                                                    Shortcut::Modifiers::shift | Shortcut::Modifiers::command)};
    // Has to come before `keyName`, which has names for these three keys and would make them
    // candidates. Shift counts as a modifier here, so Shift+Esc is recorded.
    if (modifiers.raw == 0) {
        if (key.keyCode == backspaceKey || key.keyCode == deleteKey) return {.kind = Kind::cleared};
        if (key.keyCode == escapeKey) return {.kind = Kind::cancelled};
    }
    auto text = Shortcut::keyName(key.keyCode, key.characters);
    if (!text) return {.kind = Kind::ignored};
    return {.kind = Kind::recorded, .shortcut = Shortcut{key.keyCode, modifiers, std::move(*text)}};
}

} // namespace velkaro
