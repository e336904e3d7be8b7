#pragma once

#include "Shortcut/KeyLayout.hpp"
#include "Shortcut/ShortcutRecording.hpp"

#include <functional>
#include <memory>

namespace velkaro {

class KeyboardMap;

// The keys of an XKB keymap: a keycode's position through its XKB name and `KeyPositions`,
// and its text from the level-1 symbol of the keymap's active group, as
// `SystemKeyLayout` reads it.
class SystemKeyTranslator final : public KeyTranslating {
  public:
    // Over a keymap in hand.
    explicit SystemKeyTranslator(std::shared_ptr<const KeyboardMap> map);
    // Over the layouts in use as `layouts` gives them at each key (the active group's first,
    // as `SystemKeyLayoutWatcher` reads them on a thread of its own): a key asks the X server
    // nothing. No key is known while there are none, or the first is not an XKB keymap's.
    [[nodiscard]] static std::unique_ptr<SystemKeyTranslator> following(std::function<KeyLayouts()> layouts);

    [[nodiscard]] std::optional<PressedKey> key(std::uint32_t nativeKeyCode) override;

  private:
    explicit SystemKeyTranslator(std::function<std::shared_ptr<const KeyboardMap>()> map);

    std::function<std::shared_ptr<const KeyboardMap>()> map_;
};

} // namespace velkaro
