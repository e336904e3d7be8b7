/*
 * Checks three independent text helpers against tables of edge cases: repairing malformed UTF-8,
 * trimming blanks and parsing a whole text as an integer.
 */
#include "Platform/Text.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

TEST(Text, RepairUTF8ReplacesEachMaximalSubpart) {
    // The three bytes that encode U+FFFD, the replacement character.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // A subpart is the longest run that could still begin a valid sequence. E2 82 is such a run
    // and gives one replacement, while ED allows only 80 to 9F after it, so ED A0 80 breaks up
    // into three.
    const std::vector<Case> cases{
        {"ascii", "plain /usr/bin", "plain /usr/bin"},
        {"valid multibyte", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80",
         "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"stray continuation", "a\x80z", "a" + r + "z"},
        {"truncated sequence", "a\xE2\x82z", "a" + r + "z"},
        {"truncated at the end", "a\xF0\x9F\x98", "a" + r},
        {"overlong", "\xC0\xAF", r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"invalid lead", "\xFF\xFE", r + r},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(repairUTF8(c.bytes), c.expected);
    }
}

TEST(Text, TrimmedTakesBlanksOffBothEnds) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    // Blanks inside the text stay, and a text of blanks alone comes back empty.
    const std::vector<Case> cases{
        {"Charging", "Charging"},
        {" \t85\r\n", "85"},
        {"state:  closed\n", "state:  closed"},
        {" \t\r\n", ""},
        {"", ""},
        {"\v1\f", "\v1\f"}, // only space, tab, carriage return and line feed are blanks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trimmed(c.text), c.expected);
    }
}

TEST(Text, ParseIntegerTakesTheWholeText) {
    struct Case {
        std::string_view text;
        std::optional<long long> expected;
    };
    // The largest value that fits is 2^63 - 1. A leading minus is the one sign taken, and blanks
    // or trailing letters refuse the whole text instead of yielding the number beside them.
    const std::vector<Case> cases{
        {"1200", 1200},
        {"-5", -5},
        {"0", 0},
        {"9223372036854775807", 9'223'372'036'854'775'807LL},
        {"9223372036854775808", std::nullopt}, // does not fit
        {"", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"12ab", std::nullopt},
        {"-", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseInteger(c.text), c.expected);
    }
}

} // namespace
} // namespace velkaro
