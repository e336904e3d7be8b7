#pragma once

#include "Shortcut/ShortcutRecording.hpp"

#include <functional>
#include <memory>
#include <string>

namespace velkaro {

class KeyboardMap;
class ReadableWatching;

// The keys of an XKB keymap: a keycode's position through its XKB name and `KeyPositions`,
// and its text from the level-1 symbol of the keymap's active group, as
// `SystemKeyLayout` reads it.
class SystemKeyTranslator final : public KeyTranslating {
  public:
    // Over a keymap in hand.
    explicit SystemKeyTranslator(std::shared_ptr<const KeyboardMap> map);
    // Over the keymap of the X server at `display`, read anew with its locked group at
    // every key, over a connection of its own opened at the first key and again after it
    // broke. Without a reachable server no key is known. With `watching`, the connection's
    // events are discarded on its thread as they come between keys; the translator is then
    // used and destroyed on that thread, before `watching` goes.
    [[nodiscard]] static std::unique_ptr<SystemKeyTranslator> onDisplay(const std::string& display,
                                                                        ReadableWatching* watching = nullptr);

    [[nodiscard]] std::optional<PressedKey> key(std::uint32_t nativeKeyCode) override;

  private:
    explicit SystemKeyTranslator(std::function<std::shared_ptr<const KeyboardMap>()> map);

    std::function<std::shared_ptr<const KeyboardMap>()> map_;
};

} // namespace velkaro
