#include "Shortcut/SystemKeyTranslator.hpp"

#include "Platform/X11Connection.hpp"
#include "Shortcut/KeyPositions.hpp"
#include "Shortcut/SystemKeyLayout.hpp"

#include <xkbcommon/xkbcommon.h>

#include <utility>

namespace velkaro {

SystemKeyTranslator::SystemKeyTranslator(std::shared_ptr<const KeyboardMap> map)
    : map_([map = std::move(map)] { return map; }) {}

SystemKeyTranslator::SystemKeyTranslator(std::function<std::shared_ptr<const KeyboardMap>()> map)
    : map_(std::move(map)) {}

std::unique_ptr<SystemKeyTranslator> SystemKeyTranslator::onDisplay(const std::string& display,
                                                                    ReadableWatching* watching) {
    auto connection = std::make_shared<std::unique_ptr<X11Connection>>();
    return std::unique_ptr<SystemKeyTranslator>(
        new SystemKeyTranslator([display, watching, connection]() -> std::shared_ptr<const KeyboardMap> {
            if (!*connection || (*connection)->broken()) {
                *connection = X11Connection::open(display);
                if (*connection && watching) (*connection)->discardEventsOn(*watching);
            }
            if (!*connection) return nullptr;
            // The keymap's requests are xkbcommon's: the events before and during them are
            // nobody's.
            (*connection)->discardEvents();
            auto map = KeyboardMap::read(**connection);
            (*connection)->discardEvents();
            return map;
        }));
}

std::optional<PressedKey> SystemKeyTranslator::key(std::uint32_t nativeKeyCode) {
    const auto map = map_();
    if (!map) return std::nullopt;
    const char* name = xkb_keymap_key_get_name(map->raw(), nativeKeyCode);
    if (!name) return std::nullopt;
    const auto keyCode = KeyPositions::keyCode(name);
    if (!keyCode) return std::nullopt;
    return PressedKey{*keyCode, SystemKeyLayout(map, map->activeGroup()).characters(*keyCode, /*command=*/false)};
}

} // namespace velkaro
