#include "Shortcut/Shortcut.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <utility>

namespace velkaro {

std::string_view rawValue(ShortcutAction action) {
    switch (action) {
    case ShortcutAction::toggle:
        return "toggle";
    case ShortcutAction::pauseOneHour:
        return "pauseOneHour";
    }
    return "toggle";
}

std::optional<ShortcutAction> shortcutAction(std::string_view raw) {
    for (const ShortcutAction action : allShortcutActions)
        if (rawValue(action) == raw) return action;
    return std::nullopt;
}

namespace {

struct Member {
    std::int64_t bit;
    std::uint32_t carbon;
    std::string_view symbol;
};

constexpr std::array<Member, 4> members{{
    {Shortcut::Modifiers::control, 0x1000, "Ctrl+"},
    {Shortcut::Modifiers::option, 0x800, "Alt+"},
    {Shortcut::Modifiers::shift, 0x200, "Shift+"},
    {Shortcut::Modifiers::command, 0x100, "Super+"},
}};

// Whether `text` is exactly one user-perceived character (extended grapheme cluster).
// Without ICU's break data every code point counts as one character.
bool isOneCharacter(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters) return text.countChar32() == 1;
    characters->setText(text);
    return characters->first() == 0 && characters->next() == text.length();
}

// The private-use range in which key events report function, arrow and other special keys.
constexpr UChar32 specialKeysFirst = 0xF700;
constexpr UChar32 specialKeysLast = 0xF8FF;

} // namespace

const std::map<std::uint16_t, std::string_view>& Shortcut::namedKeys() {
    static const std::map<std::uint16_t, std::string_view> names{
        {36, "Enter"}, {48, "Tab"},  {49, "Space"},    {51, "Backspace"},  {53, "Esc"},   {117, "Delete"},
        {115, "Home"}, {119, "End"}, {116, "Page Up"}, {121, "Page Down"}, {123, "Left"}, {124, "Right"},
        {125, "Down"}, {126, "Up"},  {122, "F1"},      {120, "F2"},        {99, "F3"},    {118, "F4"},
        {96, "F5"},    {97, "F6"},   {98, "F7"},       {100, "F8"},        {101, "F9"},   {109, "F10"},
        {103, "F11"},  {111, "F12"}, {105, "F13"},     {107, "F14"},       {113, "F15"},  {106, "F16"},
        {64, "F17"},   {79, "F18"},  {80, "F19"},      {90, "F20"},
    };
    return names;
}

std::optional<std::string> Shortcut::keyName(std::uint16_t keyCode, const std::optional<std::string>& characters) {
    if (const auto named = namedKeys().find(keyCode); named != namedKeys().end()) return std::string(named->second);
    if (!characters) return std::nullopt;
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(*characters);
    if (!isOneCharacter(text)) return std::nullopt;
    const UChar32 first = text.char32At(0);
    if (u_charType(first) == U_CONTROL_CHAR) return std::nullopt;
    if (first >= specialKeysFirst && first <= specialKeysLast) return std::nullopt;
    if (u_isUWhiteSpace(first)) return std::nullopt; // line breaks are white space too
    std::string upper;
    text.toUpper(icu::Locale::getRoot()).toUTF8String(upper);
    return upper;
}

std::uint32_t Shortcut::Modifiers::carbon() const {
    std::uint32_t mask = 0;
    for (const Member& member : members)
        if (contains(member.bit)) mask |= member.carbon;
    return mask;
}

std::string Shortcut::Modifiers::symbols() const {
    std::string text;
    for (const Member& member : members)
        if (contains(member.bit)) text += member.symbol;
    return text;
}

std::map<ShortcutAction, Shortcut> ShortcutChoices::shortcuts() const {
    std::map<ShortcutAction, Shortcut> result = recorded;
    for (const ShortcutAction action : allShortcutActions) {
        if (recorded.contains(action) || cleared.contains(action)) continue;
        const auto fallback = defaults.find(action);
        if (fallback == defaults.end()) continue;
        bool taken = false;
        for (const auto& [other, shortcut] : recorded)
            taken = taken || shortcut.keys() == fallback->second.keys();
        if (taken) continue; // a recorded shortcut takes the keys away from a default
        result.emplace(action, fallback->second);
    }
    return result;
}

const std::set<std::string, std::less<>>& ShortcutRules::reserved() {
    static const std::set<std::string, std::less<>> texts = [] {
        const std::pair<std::int64_t, std::array<std::string_view, 19>> groups[] = {
            {Shortcut::Modifiers::command,
             {"Q", "W", "H", "M", "C", "V", "X", "A", "Z", "S", "N", "O", "P", "F", "T", ",", "`", "Tab",
              "Space"}},
            {Shortcut::Modifiers::shift | Shortcut::Modifiers::command, {"Z", "Q", "3", "4", "5", "Tab"}},
            {Shortcut::Modifiers::option | Shortcut::Modifiers::command, {"Esc", "D", "Space"}},
            {Shortcut::Modifiers::control | Shortcut::Modifiers::command, {"Q", "F", "Space"}},
            {Shortcut::Modifiers::control, {"Left", "Right", "Up", "Down"}},
        };
        std::set<std::string, std::less<>> built;
        for (const auto& [bits, keys] : groups)
            for (const std::string_view key : keys)
                if (!key.empty()) built.insert(Shortcut::Modifiers{bits}.symbols() + std::string(key));
        return built;
    }();
    return texts;
}

} // namespace velkaro
