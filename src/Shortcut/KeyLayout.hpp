#pragma once

#include "Shortcut/Shortcut.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkaro {

// One keyboard layout: what a key types on it.
class KeyLayout {
  public:
    virtual ~KeyLayout() = default;
    // The text the key types, with Command held or not; nothing when it types nothing.
    [[nodiscard]] virtual std::optional<std::string> characters(std::uint16_t keyCode,
                                                                bool command) const = 0;
};

using KeyLayouts = std::vector<std::shared_ptr<const KeyLayout>>;

// The default shortcuts, defined for the American layout (Ctrl+Alt+Super+C toggles, Ctrl+Alt+Super+P pauses for
// an hour) and fitted to the layouts in use by the letter their keys type.
struct ShortcutDefaults {
    ShortcutDefaults() = delete;

    [[nodiscard]] static const std::map<ShortcutAction, Shortcut>& american();

    // The key code whose key types `typing` on `layout` (compared in lower case): `preferred`
    // when it does, else the lowest of 0 to 127 that does; nothing when none does.
    [[nodiscard]] static std::optional<std::uint16_t>
    keyCode(const std::string& typing, const KeyLayout& layout, std::uint16_t preferred, bool command);
    // The defaults moved to the keys that type their letters on the first layout that can
    // type all of them, keeping letters and modifiers; `american()` when none can (also for
    // no layouts).
    [[nodiscard]] static std::map<ShortcutAction, Shortcut> resolve(const KeyLayouts& layouts);
};

} // namespace velkaro
