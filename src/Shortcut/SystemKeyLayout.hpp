#pragma once

#include "Platform/Queue.hpp"
#include "Shortcut/KeyLayout.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct xkb_keymap;
struct xkb_state;

namespace velkaro {

class X11Connection;
class X11Thread;

// A compiled XKB keymap: the symbols of every key in each of its groups (one group per
// keyboard layout), with the group the user has selected. Immutable once made.
class KeyboardMap {
  public:
    // Compiled from rule names, as `setxkbmap -layout us,ru -variant ,` names them; none
    // when they do not compile. `activeGroup` is taken modulo the number of groups.
    [[nodiscard]] static std::shared_ptr<const KeyboardMap> compile(const std::string& layouts,
                                                                    const std::string& variants,
                                                                    std::uint32_t activeGroup = 0);
    // The keymap of the server's core keyboard with its locked group; none when the server
    // has no usable XKB extension or does not answer.
    [[nodiscard]] static std::shared_ptr<const KeyboardMap> read(X11Connection& connection);

    ~KeyboardMap();
    KeyboardMap(const KeyboardMap&) = delete;
    KeyboardMap& operator=(const KeyboardMap&) = delete;

    [[nodiscard]] std::uint32_t groups() const;
    [[nodiscard]] std::uint32_t activeGroup() const { return activeGroup_; }
    [[nodiscard]] xkb_keymap* raw() const { return keymap_; }

  private:
    KeyboardMap(xkb_keymap* keymap, std::uint32_t activeGroup);

    xkb_keymap* keymap_; // owned: one reference
    std::uint32_t activeGroup_;
};

// One keyboard layout of the X server: one group of a keymap.
class SystemKeyLayout final : public KeyLayout {
  public:
    SystemKeyLayout(std::shared_ptr<const KeyboardMap> map, std::uint32_t group);
    ~SystemKeyLayout() override;
    SystemKeyLayout(const SystemKeyLayout&) = delete;
    SystemKeyLayout& operator=(const SystemKeyLayout&) = delete;

    // The UTF-8 text of the level-1 symbol of the key at `keyCode` (translated through
    // `KeyPositions`) in this group; nothing for a key code out of the table, a key the
    // keymap lacks, or a symbol that types no character (dead keys, modifiers). XKB has no
    // level that Command selects, so `command` changes nothing.
    [[nodiscard]] std::optional<std::string> characters(std::uint16_t keyCode, bool command) const override;
    [[nodiscard]] const std::shared_ptr<const KeyboardMap>& map() const { return map_; }
    // Whether the keys of the table type every letter "a" to "z" on this layout.
    [[nodiscard]] bool typesAsciiLetters() const;

    // The layouts to fit the default shortcuts to, in order: the active group's, then the
    // first group that types every ASCII letter (both may be the same group). Nothing when
    // `display` is empty or cannot be reached or has no XKB (Wayland, no X server). Opens
    // a connection of its own for each call.
    [[nodiscard]] static KeyLayouts inUse(const std::string& display);
    // The same over a keymap in hand.
    [[nodiscard]] static KeyLayouts inUse(const std::shared_ptr<const KeyboardMap>& map);

  private:
    std::shared_ptr<const KeyboardMap> map_;
    xkb_state* state_; // owned; the group locked, nothing else
};

// The keyboard layouts in use on an X server, read on a thread of its own over a connection
// of its own, so that no other thread waits on the server: once at the start, and again
// after each change of the locked group, a new keyboard (another keymap loaded) or a change
// of the keymap's symbols. Reads are coalesced: one is made at most every `readPause`
// seconds, and a change that comes while one waits or is under way makes one more after
// it, so that the last change of a burst is always read, and a client that changes the
// keymap all the time costs a few reads a second. Each read whose keymap or group differs
// from the one read before hands its layouts to `onLayouts` on `main` (the first always; no
// layouts when the server cannot be reached or has no XKB). A broken connection ends the
// watch silently. Destroy it on `main`'s thread; `onLayouts` is not called after that.
class SystemKeyLayoutWatcher {
  public:
    static constexpr double defaultReadPause = 0.25; // seconds

    // None, and nothing watched, when `display` is empty.
    [[nodiscard]] static std::unique_ptr<SystemKeyLayoutWatcher>
    start(TaskQueue& main, const std::string& display, std::function<void(KeyLayouts)> onLayouts,
          double readPause = defaultReadPause);
    ~SystemKeyLayoutWatcher();
    SystemKeyLayoutWatcher(const SystemKeyLayoutWatcher&) = delete;
    SystemKeyLayoutWatcher& operator=(const SystemKeyLayoutWatcher&) = delete;

  private:
    struct Watch;
    SystemKeyLayoutWatcher() = default;

    std::unique_ptr<X11Thread> thread_;
    std::unique_ptr<Watch> watch_; // used and destroyed on the thread
    std::shared_ptr<std::function<void(KeyLayouts)>> onLayouts_;
};

} // namespace velkaro
