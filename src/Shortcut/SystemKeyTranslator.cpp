/*
 * Finds what a native X keycode means in two steps: the keymap's XKB name for it leads to a
 * position in `KeyPositions`, and that position is then read as text in the active group. Both
 * constructors and following() come down to one function that supplies the keymap, called anew for
 * each key, so a new layout counts from the next key on.
 */
#include "Shortcut/SystemKeyTranslator.hpp"

#include "Shortcut/KeyPositions.hpp"
#include "Shortcut/SystemKeyLayout.hpp"

#include <xkbcommon/xkbcommon.h>

#include <utility>

namespace velkaro {

SystemKeyTranslator::SystemKeyTranslator(std::shared_ptr<const KeyboardMap> map)
    : map_([map = std::move(map)] { return map; }) {}

SystemKeyTranslator::SystemKeyTranslator(std::function<std::shared_ptr<const KeyboardMap>()> map)
    : map_(std::move(map)) {}

std::unique_ptr<SystemKeyTranslator> SystemKeyTranslator::following(std::function<KeyLayouts()> layouts) {
    return std::unique_ptr<SystemKeyTranslator>(
        new SystemKeyTranslator([layouts = std::move(layouts)]() -> std::shared_ptr<const KeyboardMap> {
            const KeyLayouts inUse = layouts();
            if (inUse.empty()) return nullptr;
            const auto* active = dynamic_cast<const SystemKeyLayout*>(inUse.front().get());
            return active ? active->map() : nullptr;
        }));
}

std::optional<PressedKey> SystemKeyTranslator::key(std::uint32_t nativeKeyCode) {
    // Held for the whole call, since `name` points into this keymap.
    const auto map = map_();
    if (!map) return std::nullopt;
    const char* name = xkb_keymap_key_get_name(map->raw(), nativeKeyCode);
    if (!name) return std::nullopt;
    const auto keyCode = KeyPositions::keyCode(name);
    if (!keyCode) return std::nullopt;
    // A known position is enough for a result: a dead key comes back without text.
    return PressedKey{*keyCode, SystemKeyLayout(map, map->activeGroup()).characters(*keyCode, /*command=*/false)};
}

} // namespace velkaro
