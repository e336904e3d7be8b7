#include "Platform/Text.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

TEST(Text, RepairsIllFormedUTF8) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xF0\x9F\xA4\x96", "caf\xC3\xA9 \xF0\x9F\xA4\x96"},   // é and a four-byte emoji
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                                   // a byte never used
        {"a\x80\x80" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},                   // stray continuations, one each
        {"a\xE2\x82", "a\xEF\xBF\xBD"},                                       // truncated at the end: one
        {"\xE2\x82" "b", "\xEF\xBF\xBD" "b"},                                 // truncated before an ASCII byte
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                             // overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},             // a surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // above U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(repairedUTF8(c.input), c.expected);
    }
    EXPECT_EQ(repairedUTF8UpToNul(std::string_view("/tmp/a\0junk", 11)), "/tmp/a");
    EXPECT_EQ(repairedUTF8UpToNul("no nul"), "no nul");
}

} // namespace
} // namespace velkaro
