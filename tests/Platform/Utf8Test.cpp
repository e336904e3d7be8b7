#include "Platform/Utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velkaro {
namespace {

TEST(Utf8, IllFormedSubsequencesBecomeOneReplacementEach) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}, // 2, 3 and 4 bytes
        {"a\xFF" "b", "a" + r + "b"},
        {"\xC0\xAF", r + r},                    // overlong lead bytes are never valid
        {"\xE0\x80\xAF", r + r + r},            // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},            // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},    // beyond U+10FFFF
        {"\xE2\x82" "x", r + "x"},              // a truncated sequence is one maximal subpart
        {"\xF0\x9F\x98", r},                    // cut off at the end
        {"\x80\x80", r + r},                    // lone continuation bytes
    };
    for (const auto& c : cases) EXPECT_EQ(repairedUtf8(c.in), c.out) << c.in;
}

} // namespace
} // namespace velkaro
