#pragma once

#include "Platform/Defaults.hpp"
#include "Shortcut/Shortcut.hpp"

#include <string_view>

namespace velkaro {

// The user's shortcut choices in the user defaults. "Shortcuts" holds JSON data, one member
// per recorded action ({"toggle": {"keyCode": 8, "modifiers": 11, "key": "C"}}), absent when
// nothing is recorded; "ShortcutsCleared" the cleared actions' names sorted, absent when none.
// The defaults are never stored.
struct ShortcutStore {
    ShortcutStore() = delete;

    static constexpr std::string_view recordedKey = "Shortcuts";
    static constexpr std::string_view clearedKey = "ShortcutsCleared";

    // The stored choices with the American defaults. Stored shortcuts that do not decode
    // (not JSON, not an object, one member missing or of the wrong type) are dropped as a
    // whole; unknown action names are skipped; a cleared action that is also recorded counts
    // as recorded. A named key (`Shortcut::namedKeys()`) takes its name from its key code,
    // whatever text is stored with it. Writes nothing.
    [[nodiscard]] static ShortcutChoices load(const UserDefaults& defaults);
    // Writes or removes both keys. Never fails outward: a value that cannot be encoded
    // leaves "Shortcuts" as it was.
    static void save(const ShortcutChoices& choices, UserDefaults& defaults);
};

} // namespace velkaro
