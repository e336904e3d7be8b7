/*
 * Checks how a key press becomes a named shortcut, which shortcuts are reserved, which one is in
 * force for an action and how the choices are stored. A key is named from a fixed table or from
 * what it types, the modifiers go in front, and the reserved list is searched for the resulting
 * text. Recorded, cleared and default choices are merged into the shortcuts in force, and the
 * store keeps the first two in an in-memory settings object that each storing test creates for
 * itself. The defaults are fitted to keyboard layouts, here a small table-driven one.
 */
#include "Shortcut/Shortcut.hpp"

#include "Shortcut/HotKeys.hpp"
#include "Shortcut/KeyLayout.hpp"
#include "Shortcut/KeyPositions.hpp"
#include "Shortcut/ShortcutStore.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velkaro {
namespace {

using Mods = Shortcut::Modifiers;
// The modifiers of both default shortcuts, so the expected defaults for toggle and pauseOneHour
// differ only in key code and text.
constexpr std::int64_t ctrlOptCmd = Mods::control | Mods::option | Mods::command;

Shortcut shortcut(std::uint16_t keyCode, std::int64_t modifiers, std::string key) {
    return Shortcut{keyCode, Mods{modifiers}, std::move(key)};
}

// The symbols come out in one order, Ctrl, Alt, Shift, Super, however the bits were combined. The
// masks add up bit by bit: Super is 0x100, Shift 0x200, Alt 0x800 and Ctrl 0x1000, so Ctrl, Alt
// and Super make 0x1900.
TEST(ShortcutModifiers, SymbolsAndMasks) {
    struct Case {
        std::int64_t raw;
        std::string symbols;
        std::uint32_t carbon;
    } cases[] = {
        {0, "", 0},
        {Mods::control | Mods::option | Mods::shift | Mods::command, "Ctrl+Alt+Shift+Super+", 0x1B00},
        {Mods::option | Mods::command, "Alt+Super+", 0x900},
        {Mods::command | Mods::shift, "Shift+Super+", 0x300},
        {ctrlOptCmd, "Ctrl+Alt+Super+", 0x1900},
        {16 | Mods::command, "Super+", 0x100}, // unknown bits: no symbol, no mask
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(Mods{c.raw}.symbols(), c.symbols);
        EXPECT_EQ(Mods{c.raw}.carbon(), c.carbon);
    }
}

// What a recording gives, named through `keyName` as the recorder names it, against the
// shortcuts GNOME and KDE Plasma bind by default: a few of each source and the
// combinations that no Linux desktop keeps.
TEST(ShortcutRules, TheDesktopsDefaultShortcutsAreReserved) {
    constexpr std::int64_t ctrl = Mods::control, alt = Mods::option, shift = Mods::shift;
    constexpr std::int64_t super = Mods::command;
    struct Case {
        const char* source;
        std::int64_t modifiers;
        std::uint16_t keyCode;
        const char* types; // what the key types on the US layout, for keys without a name
        bool reserved;
    } cases[] = {
        {"GNOME window manager", ctrl | alt, 124, nullptr, true},         // Ctrl+Alt+Right
        {"GNOME window manager", alt, 48, nullptr, true},                 // Alt+Tab
        {"GNOME window manager", alt, 118, nullptr, true},                // Alt+F4
        {"GNOME window manager", alt | shift, 50, "`", true},             // Alt+Shift+`
        {"GNOME window manager", ctrl | alt | shift, 126, nullptr, true}, // Ctrl+Alt+Shift+Up
        {"Debian's GNOME override", alt, 122, nullptr, true},             // Alt+F1
        {"mutter", super, 123, nullptr, true},                            // Super+Left
        {"mutter", ctrl | alt, 99, nullptr, true},                        // Ctrl+Alt+F3
        {"gnome-shell", super, 0, "a", true},                             // Super+A
        {"gnome-shell", super, 20, "3", true},                            // Super+3
        {"gnome-shell", ctrl | alt | shift, 15, "r", true},               // Ctrl+Alt+Shift+R
        {"GNOME media keys", super, 37, "l", true},                       // Super+L
        {"GNOME media keys", ctrl | alt, 117, nullptr, true},             // Ctrl+Alt+Delete
        {"GNOME media keys", alt | super, 24, "=", true},                 // Alt+Super+=
        {"KWin", ctrl | super, 124, nullptr, true},                       // Ctrl+Super+Right
        {"KWin", ctrl, 120, nullptr, true},                               // Ctrl+F2
        {"KWin", super, 116, nullptr, true},                              // Super+Page Up
        {"KWin effects", super, 13, "w", true},                           // Super+W
        {"KWin effects", ctrl, 101, nullptr, true},                       // Ctrl+F9
        {"KWin effects", shift | super, 24, "=", true},                   // Shift+Super+=
        {"Plasma workspace", super, 12, "q", true},                       // Super+Q
        {"Plasma workspace", ctrl, 53, nullptr, true},                    // Ctrl+Esc
        {"Plasma workspace", ctrl | super, 7, "x", true},                 // Ctrl+Super+X
        {"Plasma workspace", alt | shift, 120, nullptr, true},            // Alt+Shift+F2
        {"Konsole", ctrl | alt, 17, "t", true},                           // Ctrl+Alt+T
        {"Plasma desktop", super, 47, ".", true},                         // Super+.
        {"Plasma desktop", ctrl | alt | shift | super, 49, nullptr, true}, // Ctrl+Alt+Shift+Super+Space
        {"no desktop", shift | super, 20, "3", false},                    // Shift+Super+3
        {"no desktop", shift | super, 21, "4", false},                    // Shift+Super+4
        {"no desktop", ctrl, 123, nullptr, false},                        // Ctrl+Left
        {"no desktop", super, 8, "c", false},                             // Super+C
        {"the default toggle", ctrl | alt | super, 8, "c", false},        // Ctrl+Alt+Super+C
        {"the default pause", ctrl | alt | super, 35, "p", false},        // Ctrl+Alt+Super+P
    };
    for (const auto& c : cases) {
        // A null pointer marks a key listed without characters; it has to become an empty
        // optional, as a std::string cannot be made from null.
        const auto typed = c.types ? std::optional<std::string>(c.types) : std::nullopt;
        const auto name = Shortcut::keyName(c.keyCode, typed);
        ASSERT_TRUE(name) << c.source << ", key code " << c.keyCode;
        // The reserved list is searched by the finished text, so key name and modifier order must
        // agree with its spelling: key code 124 with Ctrl and Alt has to give exactly
        // Ctrl+Alt+Right. Renaming a key in one place only would let its reserved shortcuts
        // through.
        const std::string text = Shortcut{c.keyCode, Mods{c.modifiers}, *name}.text();
        SCOPED_TRACE(std::string(c.source) + ": " + text);
        EXPECT_EQ(ShortcutRules::reserved().contains(text), c.reserved);
    }
}

// The table of named keys comes first, so key 49 is Space even when it types x. Otherwise the
// characters must be one visible grapheme, which is put in upper case; e with a combining accent
// is two code points but one grapheme, and stays two code points as E plus accent. Blanks, line
// breaks, control characters and function-key characters give no name.
TEST(ShortcutKeyName, NamesKeysByTableOrByTheOneCharacterTheyType) {
    struct Case {
        const char* name;
        std::uint16_t keyCode;
        std::optional<std::string> characters;
        std::optional<std::string> expected;
    } cases[] = {
        {"named key, whatever it types", 49, "x", "Space"},
        {"named key without characters", 122, std::nullopt, "F1"},
        {"letter in upper case", 0, "a", "A"},
        {"non-ASCII letter", 41, "ö", "Ö"},
        {"digit and punctuation", 43, ",", ","},
        {"one grapheme of two code points", 14, "e\u0301", "E\u0301"},
        {"a blank", 10, " ", std::nullopt},
        {"a no-break space", 10, "\u00A0", std::nullopt},
        {"a line break", 10, "\u2028", std::nullopt},
        {"two characters", 0, "ab", std::nullopt},
        {"function-key character", 0, "\uF704", std::nullopt},
        {"top of the special keys' range", 0, "\uF8FF", std::nullopt},
        {"control character", 0, "\x1b", std::nullopt},
        {"no characters", 0, std::nullopt, std::nullopt},
        {"empty characters", 0, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Shortcut::keyName(c.keyCode, c.characters), c.expected);
    }
}

// The keys that type nothing telling are named in words, as desktops name them, whatever
// they type and whatever text an earlier version stored with them.
TEST(ShortcutKeyName, SpecialKeysAreNamedInWords) {
    // The count pins the size of the whole table, while the rows below cover 13 of its keys;
    // adding or dropping a named key means changing this number.
    EXPECT_EQ(Shortcut::namedKeys().size(), 34U);
    struct Case {
        std::uint16_t keyCode;
        const char* types;  // what the key types, when anything
        const char* stored; // the text earlier versions stored for the key
        std::string name;
    } cases[] = {
        {36, "\r", "\u21A9", "Enter"},         {48, "\t", "\u21E5", "Tab"},
        {51, "\b", "\u232B", "Backspace"},     {53, "\x1b", "\u238B", "Esc"},
        {117, "\x7f", "\u2326", "Delete"},     {115, nullptr, "\u2196", "Home"},
        {119, nullptr, "\u2198", "End"},       {116, nullptr, "\u21DE", "Page Up"},
        {121, nullptr, "\u21DF", "Page Down"}, {123, nullptr, "\u2190", "Left"},
        {124, nullptr, "\u2192", "Right"},     {126, nullptr, "\u2191", "Up"},
        {125, nullptr, "\u2193", "Down"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto typed = c.types ? std::optional<std::string>(c.types) : std::nullopt;
        EXPECT_EQ(Shortcut::keyName(c.keyCode, typed), c.name);

        MemoryDefaults defaults;
        // The stored text is the old symbol, and loading has to name the key again by its code:
        // key code 36 stored with U+21A9 comes back as Enter. Modifiers 15 sets all four known
        // bits, hence the four names in the expected text.
        defaults.setData(ShortcutStore::recordedKey,
                         R"({"toggle": {"keyCode": )" + std::to_string(c.keyCode) +
                             R"(, "modifiers": 15, "key": ")" + c.stored + R"("}})");
        const ShortcutChoices loaded = ShortcutStore::load(defaults);
        ASSERT_TRUE(loaded.recorded.contains(ShortcutAction::toggle));
        EXPECT_EQ(loaded.recorded.at(ShortcutAction::toggle).text(), "Ctrl+Alt+Shift+Super+" + c.name);
        EXPECT_EQ(loaded.recorded.at(ShortcutAction::toggle).keyCode, c.keyCode);
    }
}

// Neither column may hold a duplicate: a lookup gives one answer, so with two rows sharing a value
// the round trip would fail for one of them.
TEST(KeyPositions, EveryRowTranslatesBothWays) {
    std::set<std::uint16_t> codes;
    std::set<std::string_view> names;
    for (const auto& row : KeyPositions::rows()) {
        SCOPED_TRACE(row.keyCode);
        EXPECT_TRUE(codes.insert(row.keyCode).second) << "key code listed twice";
        EXPECT_TRUE(names.insert(row.xkbName).second) << "XKB name shared: " << row.xkbName;
        EXPECT_EQ(KeyPositions::xkbName(row.keyCode), row.xkbName);
        EXPECT_EQ(KeyPositions::keyCode(row.xkbName), row.keyCode);
    }
    // Codes 0 to 50 must be there without a gap, and so must the named keys, or a shortcut on such
    // a key could not be translated to an XKB name.
    for (std::uint16_t code = 0; code <= 50; ++code)
        EXPECT_TRUE(codes.contains(code)) << "main-block key code " << code << " missing";
    for (const auto& [code, name] : Shortcut::namedKeys())
        EXPECT_TRUE(codes.contains(code)) << "named key " << name << " missing";
    // The round trip would still pass if two rows had their names swapped, so a few pairs are
    // fixed here by value.
    struct Case {
        std::uint16_t keyCode;
        std::string_view xkbName;
    } fixed[] = {{8, "AB03"}, {35, "AD10"}, {49, "SPCE"}, {36, "RTRN"}, {50, "TLDE"}, {10, "LSGT"}, {122, "FK01"}};
    for (const auto& c : fixed)
        EXPECT_EQ(KeyPositions::xkbName(c.keyCode), c.xkbName);
    // A code or a name without a row gives an empty result, not some default key.
    EXPECT_EQ(KeyPositions::xkbName(52), std::nullopt);
    EXPECT_EQ(KeyPositions::keyCode("LatA"), std::nullopt);
}

TEST(ShortcutChoices, ShortcutsInForce) {
    const auto c = shortcut(8, ctrlOptCmd, "C");
    const auto p = shortcut(35, ctrlOptCmd, "P");
    const auto x = shortcut(7, Mods::control | Mods::command, "X");
    using A = ShortcutAction;
    // The choices list recorded, cleared and defaults in that order. A recorded shortcut replaces
    // the action's default, a cleared action gets none, and a default is dropped when another
    // action has recorded the same keys: with pauseOneHour recorded on C, toggle ends up without a
    // shortcut. Only key code and modifiers count for this, so key 8 with the text Ç still takes
    // the default C away.
    struct Case {
        const char* name;
        ShortcutChoices choices;
        std::map<A, Shortcut> expected;
    } cases[] = {
        {"defaults",
         {{}, {}, {{A::toggle, c}, {A::pauseOneHour, p}}},
         {{A::toggle, c}, {A::pauseOneHour, p}}},
        {"recorded wins",
         {{{A::toggle, x}}, {}, {{A::toggle, c}, {A::pauseOneHour, p}}},
         {{A::toggle, x}, {A::pauseOneHour, p}}},
        {"cleared has none",
         {{}, {A::toggle}, {{A::toggle, c}, {A::pauseOneHour, p}}},
         {{A::pauseOneHour, p}}},
        {"recorded keys take a default away",
         {{{A::pauseOneHour, c}}, {}, {{A::toggle, c}, {A::pauseOneHour, p}}},
         {{A::pauseOneHour, c}}},
        {"keys compare without text",
         {{{A::pauseOneHour, shortcut(8, ctrlOptCmd, "Ç")}}, {}, {{A::toggle, c}}},
         {{A::pauseOneHour, shortcut(8, ctrlOptCmd, "Ç")}}},
        {"no default", {{}, {}, {{A::toggle, c}}}, {{A::toggle, c}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(test.choices.shortcuts(), test.expected);
    }
}

TEST(ShortcutStore, LoadsWhatWasStored) {
    // Recorded shortcuts are read as a whole: when pauseOneHour lacks its modifiers, the good
    // entry for toggle goes too. An unknown action name, such as later, is only skipped. The
    // cleared list is read on its own and survives bad recorded data, but an action in both counts
    // as recorded. 65536 is one more than a 16-bit key code can hold.
    struct Case {
        const char* name;
        std::optional<std::string> recorded; // "Shortcuts"
        std::optional<std::vector<std::string>> cleared;
        std::map<ShortcutAction, Shortcut> expectedRecorded;
        std::set<ShortcutAction> expectedCleared;
    } cases[] = {
        {"nothing", std::nullopt, std::nullopt, {}, {}},
        {"one recorded, members in any order",
         R"({"pauseOneHour":{"key":"K","modifiers":9,"keyCode":40},"later":{"keyCode":1,"modifiers":8,"key":"S"}})",
         std::nullopt,
         {{ShortcutAction::pauseOneHour, shortcut(40, 9, "K")}},
         {}},
        {"cleared and recorded counts as recorded",
         R"({"toggle":{"keyCode":40,"modifiers":9,"key":"K"}})",
         std::vector<std::string>{"toggle", "pauseOneHour", "nothing"},
         {{ShortcutAction::toggle, shortcut(40, 9, "K")}},
         {ShortcutAction::pauseOneHour}},
        {"one bad member drops all",
         R"({"toggle":{"keyCode":40,"modifiers":9,"key":"K"},"pauseOneHour":{"keyCode":41,"key":"L"}})",
         std::vector<std::string>{"pauseOneHour"},
         {},
         {ShortcutAction::pauseOneHour}},
        {"key code out of range",
         R"({"toggle":{"keyCode":65536,"modifiers":9,"key":"K"}})",
         std::nullopt,
         {},
         {}},
        {"fractional key code",
         R"({"toggle":{"keyCode":4.5,"modifiers":9,"key":"K"}})",
         std::nullopt,
         {},
         {}},
        {"not an object", R"([1,2])", std::nullopt, {}, {}},
        {"not JSON", "{toggle", std::nullopt, {}, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        MemoryDefaults defaults;
        if (test.recorded) defaults.setData(ShortcutStore::recordedKey, *test.recorded);
        if (test.cleared) defaults.setStrings(ShortcutStore::clearedKey, *test.cleared);
        const ShortcutChoices choices = ShortcutStore::load(defaults);
        EXPECT_EQ(choices.recorded, test.expectedRecorded);
        EXPECT_EQ(choices.cleared, test.expectedCleared);
        // The defaults do not depend on what was stored; loading fills in the American ones even
        // when the recorded data is dropped.
        EXPECT_EQ(choices.defaults, ShortcutDefaults::american());
    }
}

TEST(ShortcutStore, ClearedOfAnotherTypeCountsAsNone) {
    MemoryDefaults defaults;
    // A plain string in place of the list is not taken as a list of one, although it spells a
    // known action.
    defaults.setString(ShortcutStore::clearedKey, "toggle");
    EXPECT_TRUE(ShortcutStore::load(defaults).cleared.empty());
}

TEST(ShortcutStore, SavesSortedAndRoundTrips) {
    MemoryDefaults defaults;
    // The known modifiers fill the bits of 15, so 64 belongs to none of them; it has to be stored
    // all the same and not masked off.
    ShortcutChoices choices{.recorded = {{ShortcutAction::toggle, shortcut(40, 9 | 64, "Ö")}},
                            .cleared = {ShortcutAction::pauseOneHour}};
    ShortcutStore::save(choices, defaults);
    EXPECT_EQ(defaults.strings(ShortcutStore::clearedKey), std::vector<std::string>{"pauseOneHour"});
    const ShortcutChoices loaded = ShortcutStore::load(defaults);
    EXPECT_EQ(loaded.recorded, choices.recorded); // unknown bits and non-ASCII keys survive
    EXPECT_EQ(loaded.cleared, choices.cleared);

    choices = ShortcutChoices{.cleared = {ShortcutAction::toggle, ShortcutAction::pauseOneHour}};
    // Saving over the first choices shows that old entries go: with nothing recorded the key is
    // removed, not left with the earlier shortcut or an empty object. The cleared names are
    // written in alphabetical order, though they were given the other way round.
    ShortcutStore::save(choices, defaults);
    EXPECT_EQ(defaults.strings(ShortcutStore::clearedKey),
              (std::vector<std::string>{"pauseOneHour", "toggle"}));
    EXPECT_FALSE(defaults.object(ShortcutStore::recordedKey));

    // Empty choices remove both keys, so the next load finds nothing chosen and the defaults are
    // in force again.
    ShortcutStore::save(ShortcutChoices{}, defaults);
    EXPECT_FALSE(defaults.object(ShortcutStore::recordedKey));
    EXPECT_FALSE(defaults.object(ShortcutStore::clearedKey));
    EXPECT_EQ(ShortcutStore::load(defaults).shortcuts(), ShortcutDefaults::american());
}

// A layout from a table of key codes to what they type; Command changes nothing.
class TableLayout final : public KeyLayout {
  public:
    explicit TableLayout(std::map<std::uint16_t, std::string> keys) : keys_(std::move(keys)) {}
    // A key that is not in the table types nothing, so a row lists only the keys it is about.
    std::optional<std::string> characters(std::uint16_t keyCode, bool) const override {
        const auto it = keys_.find(keyCode);
        if (it == keys_.end()) return std::nullopt;
        return it->second;
    }

  private:
    std::map<std::uint16_t, std::string> keys_;
};

TEST(ShortcutDefaults, FitsToTheFirstLayoutThatTypesAllLetters) {
    const auto layout = [](std::map<std::uint16_t, std::string> keys) {
        return std::make_shared<const TableLayout>(std::move(keys));
    };
    // A layout fits only if it types both letters, and both key codes then come from it. Where the
    // first layout types C but no P, toggle becomes 3 from the second and not 8 from the first.
    // Among several keys for a letter the lowest code wins, 30 before 90, and letter case is
    // ignored. Without a fitting layout the American codes 8 and 35 stay.
    struct Case {
        const char* name;
        KeyLayouts layouts;
        std::uint16_t toggle;
        std::uint16_t pause;
    } cases[] = {
        {"no layouts", {}, 8, 35},
        {"American", {layout({{8, "c"}, {35, "p"}})}, 8, 35},
        {"C moved", {layout({{8, "j"}, {30, "c"}, {35, "p"}})}, 30, 35},
        {"lowest match wins", {layout({{90, "c"}, {30, "c"}, {35, "p"}})}, 30, 35},
        {"upper case matches", {layout({{8, "C"}, {35, "P"}})}, 8, 35},
        {"first cannot type P: second for both", {layout({{8, "c"}}), layout({{3, "c"}, {4, "p"}})}, 3, 4},
        {"none fits", {layout({{8, "c"}}), layout({})}, 8, 35},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto fitted = ShortcutDefaults::resolve(test.layouts);
        ASSERT_EQ(fitted.size(), 2U);
        // The text is the upper-case letter whatever case the layout types; only the key code
        // follows the layout.
        EXPECT_EQ(fitted.at(ShortcutAction::toggle), shortcut(test.toggle, ctrlOptCmd, "C"));
        EXPECT_EQ(fitted.at(ShortcutAction::pauseOneHour), shortcut(test.pause, ctrlOptCmd, "P"));
    }
}

TEST(HotKeys, InertRegistrarAcceptsEveryShortcut) {
    NoHotKeys none;
    // Starts false and is read right after the call with no loop run, so the test passes only if
    // the answer is given before registerHotKey returns.
    bool registered = false;
    none.registerHotKey(shortcut(8, ctrlOptCmd, "C"), ShortcutAction::toggle, [] {}, [&](bool answer) { registered = answer; });
    EXPECT_TRUE(registered);
}

} // namespace
} // namespace velkaro
