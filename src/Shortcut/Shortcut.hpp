#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velkaro {

// What a system-wide shortcut does. The order of `allShortcutActions` is the order in which
// actions are registered and listed.
enum class ShortcutAction { toggle, pauseOneHour };

inline constexpr std::array<ShortcutAction, 2> allShortcutActions{ShortcutAction::toggle,
                                                                  ShortcutAction::pauseOneHour};

// "toggle", "pauseOneHour": the stored names.
[[nodiscard]] std::string_view rawValue(ShortcutAction action);
// The action of a stored name; nothing for any other text.
[[nodiscard]] std::optional<ShortcutAction> shortcutAction(std::string_view raw);

// Why a shortcut is not in force.
enum class ShortcutProblem {
    needsModifier,    // none of Ctrl, Alt and Super (Shift alone does not count)
    usedBySystem,     // a reserved text or one of the system's enabled shortcuts
    usedTwice,        // the other action has a recorded shortcut on the same keys
    usedByAnotherApp, // the system refused to register it
};

// One key with its modifiers and its name.
struct Shortcut {
    // A bit set over its raw integer, as stored: `control` is Ctrl, `option` Alt, `shift`
    // Shift and `command` Super. Bits beyond the four members are kept but have no name and
    // no mask.
    struct Modifiers {
        std::int64_t raw = 0;

        static constexpr std::int64_t control = 1;
        static constexpr std::int64_t option = 2;
        static constexpr std::int64_t shift = 4;
        static constexpr std::int64_t command = 8;

        [[nodiscard]] constexpr bool contains(std::int64_t member) const { return (raw & member) == member; }
        // The classic event-manager masks of the members present: control 0x1000, option
        // 0x800, shift 0x200, command 0x100.
        [[nodiscard]] std::uint32_t carbon() const;
        // "Ctrl+Alt+Shift+Super+" for the members present, always in this order, each name
        // followed by "+"; empty for none.
        [[nodiscard]] std::string symbols() const;
        bool operator==(const Modifiers&) const = default;
        auto operator<=>(const Modifiers&) const = default;
    };

    // A key combination without its text; conflicts compare these, never the text.
    struct Keys {
        std::uint16_t keyCode = 0;
        Modifiers modifiers{};
        bool operator==(const Keys&) const = default;
        auto operator<=>(const Keys&) const = default;
    };

    std::uint16_t keyCode = 0; // the key's position, whatever the layout types there
    Modifiers modifiers{};
    std::string key; // "C", "Enter", "Space", "Page Down", "F5"

    [[nodiscard]] Keys keys() const { return {keyCode, modifiers}; }

    // The display name of a pressed key from its key code and what it types without
    // modifiers: the name from `namedKeys()` when it has one, whatever it types; else the
    // typed text in upper case when it is exactly one character (grapheme) that is no
    // control character, no white space or line break and no special key's private-use
    // character (U+F700 to U+F8FF); else nothing.
    [[nodiscard]] static std::optional<std::string> keyName(std::uint16_t keyCode,
                                                            const std::optional<std::string>& characters);
    // The keys whose typed character says nothing, named in words as desktops name them:
    // "Enter", "Tab", "Space", "Backspace", "Esc", "Delete", "Home", "End", "Page Up",
    // "Page Down", "Left", "Right", "Up", "Down" and "F1" to "F20", by key code.
    [[nodiscard]] static const std::map<std::uint16_t, std::string_view>& namedKeys();
    // The modifier names followed by the key text: "Ctrl+Alt+Super+C".
    [[nodiscard]] std::string text() const { return modifiers.symbols() + key; }
    bool operator==(const Shortcut&) const = default;
};

// The user's choices and the defaults fitted to the keyboard layout. `recorded` and
// `cleared` are kept disjoint by their writers.
struct ShortcutChoices {
    std::map<ShortcutAction, Shortcut> recorded{};
    std::set<ShortcutAction> cleared{};
    std::map<ShortcutAction, Shortcut> defaults{};

    // The shortcuts in force: the recorded one; else none for a cleared action; else the
    // default, unless a recorded shortcut (of any action) sits on the same keys.
    [[nodiscard]] std::map<ShortcutAction, Shortcut> shortcuts() const;
    bool operator==(const ShortcutChoices&) const = default;
};

struct ShortcutRules {
    ShortcutRules() = delete;
    // The display texts of the shortcuts GNOME and KDE Plasma bind by default ("Super+L",
    // "Ctrl+Alt+Right", "Alt+Tab"), matched on text: "Super+L" is reserved whatever key types L.
    [[nodiscard]] static const std::set<std::string, std::less<>>& reserved();
};

} // namespace velkaro

template <> struct std::hash<velkaro::Shortcut::Keys> {
    std::size_t operator()(const velkaro::Shortcut::Keys& keys) const noexcept {
        return std::hash<std::int64_t>{}(keys.modifiers.raw * 65536 + keys.keyCode);
    }
};
