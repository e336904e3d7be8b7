/*
 * Fits the default shortcuts to the keyboard in use by searching for keys that type their letters.
 * `resolve` goes through the layouts in order and has `keyCode` find a key for each default,
 * comparing lower-cased text. A layout is accepted only when it can place the whole set; otherwise
 * the American table is returned as it stands.
 */
#include "Shortcut/KeyLayout.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace velkaro {

namespace {

std::string lowered(const std::string& text) {
    std::string result;
    // The root locale keeps the result independent of the user's language: under Turkish rules "I"
    // would become a dotless i and not match "i".
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(result);
    return result;
}

} // namespace

const std::map<ShortcutAction, Shortcut>& ShortcutDefaults::american() {
    static const std::map<ShortcutAction, Shortcut> shortcuts = [] {
        const Shortcut::Modifiers modifiers{Shortcut::Modifiers::control | Shortcut::Modifiers::option |
                                            Shortcut::Modifiers::command};
        return std::map<ShortcutAction, Shortcut>{
            {ShortcutAction::toggle, Shortcut{8, modifiers, "C"}},
            {ShortcutAction::pauseOneHour, Shortcut{35, modifiers, "P"}},
        };
    }();
    return shortcuts;
}

std::optional<std::uint16_t> ShortcutDefaults::keyCode(const std::string& typing, const KeyLayout& layout,
                                                       std::uint16_t preferred, bool command) {
    const std::string wanted = lowered(typing);
    const auto types = [&](std::uint16_t candidate) {
        const auto characters = layout.characters(candidate, command);
        return characters && lowered(*characters) == wanted;
    };
    // Tried first so that a default keeps its American key even when a lower code types the same
    // letter.
    if (types(preferred)) return preferred;
    for (std::uint16_t candidate = 0; candidate <= 127; ++candidate)
        if (types(candidate)) return candidate;
    return std::nullopt;
}

std::map<ShortcutAction, Shortcut> ShortcutDefaults::resolve(const KeyLayouts& layouts) {
    for (const auto& layout : layouts) {
        if (!layout) continue;
        std::map<ShortcutAction, Shortcut> fitted;
        for (const auto& [action, shortcut] : american()) {
            const auto code = keyCode(shortcut.key, *layout, shortcut.keyCode,
                                      shortcut.modifiers.contains(Shortcut::Modifiers::command));
            // Stopping here leaves `fitted` smaller than `american()`, so the size check below
            // turns this layout down and the next one is tried.
            if (!code) break;
            fitted[action] = Shortcut{*code, shortcut.modifiers, shortcut.key};
        }
        if (fitted.size() == american().size()) return fitted;
    }
    return american();
}

} // namespace velkaro
