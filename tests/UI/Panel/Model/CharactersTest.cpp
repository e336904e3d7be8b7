#include "UI/Panel/Model/Characters.hpp"
#include "UI/Panel/Model/MenuBarVisibility.hpp"
#include "UI/Panel/Model/UserCalendar.hpp"

#include "Platform/Defaults.hpp"
#include "Support/ScopedTimeZone.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

TEST(Characters, CountsWhatAReaderSeesAsOneCharacter) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t count;
        std::string firstTwo;
        std::string firstLowered;
    };
    const Case cases[] = {
        {"empty", "", 0, "", ""},
        {"ASCII", "Abc", 3, "Ab", "abc"},
        {"combining accent", "E\u0301te\u0301", 3, "E\u0301t", "e\u0301te\u0301"},
        {"family emoji", "\U0001F468\u200D\U0001F469\u200D\U0001F467!", 2,
         "\U0001F468\u200D\U0001F469\u200D\U0001F467!", "\U0001F468\u200D\U0001F469\u200D\U0001F467!"},
        {"flag", "\U0001F1E9\U0001F1EAx", 2, "\U0001F1E9\U0001F1EAx", "\U0001F1E9\U0001F1EAx"},
        {"ill-formed bytes", "\xC3(", 2, "\uFFFD(", "\uFFFD("},
        {"capital with dot", "\u0130stanbul", 8, "\u0130s", "i\u0307stanbul"}, // root-locale lowering
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Characters::count(c.text), c.count);
        EXPECT_EQ(Characters::prefix(c.text, 2), c.firstTwo);
        // The two halves rebuild the text (ill-formed bytes as read).
        EXPECT_EQ(Characters::prefix(c.text, 2) + Characters::droppingFirst(c.text, 2),
                  Characters::prefix(c.text, c.count));
        EXPECT_EQ(Characters::firstLowercased(c.text), c.firstLowered);
    }
    EXPECT_EQ(Characters::droppingFirst("ab", 5), "");
    EXPECT_TRUE(Characters::hasPrefix("apple", "app"));
    EXPECT_TRUE(Characters::hasPrefix("apple", ""));
    EXPECT_FALSE(Characters::hasPrefix("e\u0301x", "e")); // "e" ends inside the first character
    EXPECT_FALSE(Characters::hasPrefix("ap", "app"));
    EXPECT_TRUE(Characters::startsWithLetterOrDigit("\u00E9t\u00E9"));
    EXPECT_TRUE(Characters::startsWithLetterOrDigit("2"));
    EXPECT_FALSE(Characters::startsWithLetterOrDigit("-2"));
    EXPECT_FALSE(Characters::startsWithLetterOrDigit("\u0301x"));
    EXPECT_FALSE(Characters::startsWithLetterOrDigit(""));
}

TEST(UserCalendar, CurrentFollowsTheProcessZone) {
    testing::ScopedTimeZone zone("Asia/Tokyo");
    EXPECT_EQ(UserCalendar::current().timeZone, "Asia/Tokyo");
    // 2023-11-14 23:30 and 2023-11-15 00:30 in Tokyo; the same day in UTC.
    EXPECT_FALSE(UserCalendar{"Asia/Tokyo"}.isSameDay(1'699'972'200, 1'699'975'800));
    EXPECT_TRUE(UserCalendar{"UTC"}.isSameDay(1'699'972'200, 1'699'975'800));
    EXPECT_FALSE(UserCalendar{"UTC"}.isSameDay(1'699'972'200, std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(UserLocale::current().id.empty());
}

TEST(MenuBarVisibility, ShownUnlessTurnedOff) {
    struct Case {
        std::optional<DefaultsValue> stored;
        bool shown;
    };
    const Case cases[] = {
        {std::nullopt, true},
        {DefaultsValue{true}, true},
        {DefaultsValue{false}, false},
        {DefaultsValue{std::int64_t{0}}, true}, // another type counts as absent
        {DefaultsValue{std::string("false")}, true},
    };
    for (const auto& c : cases) {
        MemoryDefaults defaults;
        if (c.stored) defaults.set("MenuBar.showIcon", *c.stored);
        EXPECT_EQ(MenuBarVisibility::isShown(defaults), c.shown);
        EXPECT_EQ(defaults.object("MenuBar.showIcon"), c.stored); // nothing written
    }
}

} // namespace
} // namespace velkaro
