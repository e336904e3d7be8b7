/*
 * Checks text helpers that count and cut by visible characters instead of bytes or code points.
 * One table puts each text through counting, cutting and lowercasing, and single checks cover
 * prefixes and first characters.
 */
#include "Wording/Characters.hpp"

#include <gtest/gtest.h>

#include <string>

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
    // The family emoji is five code points, three people and two joiners, but counts as one; with
    // "!" that makes 2.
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
        // Lowercasing can lengthen the text: the dotted capital takes two bytes in UTF-8, its
        // lowered form three.
        EXPECT_EQ(Characters::firstLowercased(c.text), c.firstLowered);
    }
    // Dropping more characters than there are gives an empty text.
    EXPECT_EQ(Characters::droppingFirst("ab", 5), "");
    EXPECT_TRUE(Characters::hasPrefix("apple", "app"));
    EXPECT_TRUE(Characters::hasPrefix("apple", ""));
    EXPECT_FALSE(Characters::hasPrefix("e\u0301x", "e")); // "e" ends inside the first character
    EXPECT_FALSE(Characters::hasPrefix("ap", "app"));
    EXPECT_TRUE(Characters::startsWithLetterOrDigit("\u00E9t\u00E9"));
    EXPECT_TRUE(Characters::startsWithLetterOrDigit("2"));
    EXPECT_FALSE(Characters::startsWithLetterOrDigit("-2"));
    // A lone combining accent comes first here, and the letter after it does not count.
    EXPECT_FALSE(Characters::startsWithLetterOrDigit("\u0301x"));
    EXPECT_FALSE(Characters::startsWithLetterOrDigit(""));
}

} // namespace
} // namespace velkaro
