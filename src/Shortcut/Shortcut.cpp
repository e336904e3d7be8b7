#include "Shortcut/Shortcut.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <utility>
#include <vector>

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

// The shortcuts GNOME and KDE Plasma bind by default, as Debian 12 ships them, on keys a
// recording can give (letters, digits, punctuation, Enter to Page Down, arrows, F1 to F20)
// with Ctrl, Alt or Super. Keys a recording never gives (Print, media and hardware keys,
// Super alone) and bindings of parts that are off by default are left out. Punctuation is
// named by what the US layout types there ("`" for the key above Tab).
const std::set<std::string, std::less<>>& ShortcutRules::reserved() {
    static const std::set<std::string, std::less<>> texts = [] {
        constexpr std::int64_t ctrl = Shortcut::Modifiers::control;
        constexpr std::int64_t alt = Shortcut::Modifiers::option;
        constexpr std::int64_t shift = Shortcut::Modifiers::shift;
        constexpr std::int64_t super = Shortcut::Modifiers::command;
        struct Group {
            std::int64_t modifiers;
            std::vector<std::string_view> keys;
        };
        const Group groups[] = {
            // GNOME: gsettings-desktop-schemas 43, org.gnome.desktop.wm.keybindings (window
            // switching, workspaces, window states, input sources), with Debian's
            // 10_gsettings-desktop-schemas.gschema.override (panel-main-menu on Alt+F1).
            {super, {"Home", "End", "Page Up", "Page Down", "Tab", "`", "Up", "Down", "H", "Space"}},
            {alt, {"Tab", "`", "F1", "F2", "F4", "F5", "F6", "F7", "F8", "F10", "Esc", "Space"}},
            {shift | super,
             {"Tab", "`", "Space", "Home", "End", "Page Up", "Page Down", "Left", "Right", "Up", "Down"}},
            {alt | shift, {"Tab", "`", "F6", "Esc"}},
            {alt | super, {"Left", "Right"}},
            {alt | shift | super, {"Left", "Right"}},
            {ctrl | alt, {"Left", "Right", "Up", "Down", "Tab", "Esc"}},
            {ctrl | alt | shift, {"Left", "Right", "Up", "Down", "Tab", "Esc"}},
            // GNOME: mutter-common 43, org.gnome.mutter.keybindings (tiling, the display
            // switch) and org.gnome.mutter.wayland.keybindings (switching virtual terminals,
            // which the X server does on X11 too; restoring shortcuts).
            {super, {"Left", "Right", "P", "Esc"}},
            {ctrl | alt, {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"}},
            // GNOME: gnome-shell-common 43, org.gnome.shell.keybindings (overview, app grid,
            // notifications, the favourites, the screen recorder).
            {super, {"F10", "A", "S", "V", "M", "N", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
            {alt | super, {"Up", "Down"}},
            {ctrl | alt | shift, {"R"}},
            // GNOME: gnome-settings-daemon-common 43,
            // org.gnome.settings-daemon.plugins.media-keys (log out, lock, help, rotation
            // lock, screen reader, zoom).
            {ctrl | alt, {"Delete"}},
            {super, {"L", "F1", "O"}},
            {alt | super, {"S", "8", "=", "-"}},
            // KDE: kwin-common 5.27, libkwin (window and desktop actions, Alt+Tab, the
            // keyboard layout switch).
            {alt, {"F3", "F4", "Tab", "`"}},
            {alt | shift, {"Tab", "`", "F12"}},
            {ctrl, {"F1", "F2", "F3", "F4"}},
            {super, {"Page Up", "Page Down", "Left", "Right", "Up", "Down", "D"}},
            {alt | super, {"Left", "Right", "Up", "Down", "K"}},
            {ctrl | super, {"A", "Esc", "Left", "Right", "Up", "Down"}},
            {ctrl | shift | super, {"Left", "Right", "Up", "Down"}},
            {shift | super, {"Left", "Right"}},
            // KDE: kwin-x11 5.27, the effects on by default (overview, tile editor, desktop
            // grid, window view, zoom); zoom's Meta++ is Shift+= on the US layout.
            {super, {"W", "T", "F8", "=", "-", "0", "F5", "F6"}},
            {shift | super, {"="}},
            {ctrl, {"F7", "F9", "F10"}},
            // KDE: plasma-workspace 5.27: plasmashell (activities, the desktop, panels, task
            // manager entries), klipper, kded's ksysguard, ksmserver, and krunner's
            // /usr/share/kglobalaccel/org.kde.krunner.desktop; libkscreenlocker5 5.27 (lock).
            {super, {"Q", "S", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "V", "L"}},
            {alt | super, {"P"}},
            {ctrl, {"F12", "Esc"}},
            {ctrl | super, {"R", "X"}},
            {ctrl | alt, {"Delete"}},
            {alt, {"Space", "F2"}},
            {alt | shift, {"F2"}},
            // KDE: plasma-desktop 5.27: the activity switcher, kded's keyboard module, kaccess
            // (screen reader), /usr/share/kglobalaccel/org.kde.plasma.emojier.desktop, and the
            // default panel's layout.js (the launcher on Alt+F1); kscreen 5.27 (displays);
            // konsole 22.12, org.kde.konsole.desktop.
            {super, {"Tab", ".", "P"}},
            {shift | super, {"Tab"}},
            {alt | super, {"K", "S"}},
            {ctrl | alt | shift | super, {"Space"}},
            {alt, {"F1"}},
            {ctrl | alt, {"T"}},
        };
        std::set<std::string, std::less<>> built;
        for (const auto& [bits, keys] : groups)
            for (const std::string_view key : keys)
                built.insert(Shortcut::Modifiers{bits}.symbols() + std::string(key));
        return built;
    }();
    return texts;
}

} // namespace velkaro
