/*
 * Tests the JSON layer: typed reads of values and object members, strict parsing, dumping, and the
 * bound on nesting. Typed reads return an optional, and keyed reads wrap that in a result that can
 * also be an error, so absent and wrong stay distinct. The depth tests go to both sides of
 * maxDepth and then far beyond it, where code that recursed once per level could exhaust the
 * stack.
 */
#include "Platform/Json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace velkaro::json {
namespace {

TEST(Json, IntegersRejectFractionsAndOtherTypes) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    // A number counts as an integer by its value, so "3.0" gives 3. The last text is 2^64 - 1,
    // which does not fit a signed 64-bit integer and must be refused, not wrapped to -1.
    const Case cases[] = {
        {"20", 20}, {"-3", -3}, {"3.0", 3}, {"20.5", std::nullopt}, {"\"20\"", std::nullopt},
        {"true", std::nullopt}, {"null", std::nullopt}, {"18446744073709551615", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(asInt(*parse(c.text)), c.expected);
    }
    EXPECT_EQ(asUInt(*parse("18446744073709551615")), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(asUInt(*parse("-1")), std::nullopt);
}

TEST(Json, KeyedReadsTreatNullAsAbsentAndWrongTypeAsError) {
    const auto object = *parse(R"({"a": null, "b": "x", "c": 1.5, "d": true})");
    // value() opens the outer result and would throw on an error, so these lines check both that
    // the read succeeded and that nothing was there.
    EXPECT_EQ(optionalString(object, "a").value(), std::nullopt);
    EXPECT_EQ(optionalString(object, "missing").value(), std::nullopt);
    EXPECT_EQ(optionalString(object, "b").value(), "x");
    EXPECT_FALSE(optionalInt(object, "c").has_value());
    EXPECT_EQ(optionalDouble(object, "c").value(), 1.5);
    EXPECT_FALSE(optionalBool(object, "b").has_value());
    // A null is as good as absent, which an optional read accepts but a required one reports as an
    // error.
    EXPECT_FALSE(requiredBool(object, "a").has_value());
    EXPECT_EQ(requiredBool(object, "d").value(), true);
}

TEST(Json, ParseIsStrictAndDumpRefusesNonFinite) {
    EXPECT_FALSE(parse("{} trailing").has_value());
    EXPECT_FALSE(parse("// comment\n{}").has_value());
    EXPECT_FALSE(parse("").has_value());
    // The explicit length 10 covers "{}", the NUL and the seven letters after it. A plain literal
    // would end at the NUL and parse as a valid "{}".
    EXPECT_FALSE(parse(std::string_view("{}\0garbage", 10)).has_value());
    EXPECT_TRUE(parse("  [1, 2]  ").has_value());

    Json value = Json::object();
    // JSON has no notation for infinity, so the dump is refused as a whole.
    value["x"] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(dump(value), std::nullopt);
    value["x"] = 1;
    EXPECT_EQ(dump(value), R"({"x":1})");
}

// `levels` arrays or objects, one inside the other, around `core`.
std::string nested(std::size_t levels, bool objects, const std::string& core = "1") {
    std::string text;
    // An object level takes six characters, five to open and one to close, so the largest texts
    // are built without reallocation.
    text.reserve(levels * 6 + core.size());
    for (std::size_t i = 0; i < levels; ++i)
        text += objects ? "{\"a\":" : "[";
    text += core;
    for (std::size_t i = 0; i < levels; ++i)
        text += objects ? '}' : ']';
    return text;
}

TEST(Json, DepthFromOutsideIsBounded) {
    struct Case {
        std::size_t levels;
        bool objects;
        bool read;
    };
    const auto limit = static_cast<std::size_t>(maxDepth);
    // Exactly maxDepth levels are read and one more is refused, for arrays and objects alike. The
    // million-level texts must be refused as calmly as the one just over the limit.
    const Case cases[] = {
        {limit, false, true},     {limit, true, true},          {limit + 1, false, false},
        {limit + 1, true, false}, {1'000'000, false, false},  {1'000'000, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.levels << (c.objects ? " objects" : " arrays"));
        const auto text = nested(c.levels, c.objects);
        const auto value = parse(text);
        ASSERT_EQ(value.has_value(), c.read);
        if (value) {
            EXPECT_EQ(dump(*value), text);
        }
    }

    // A watcher sees the events of a document within the bound and may discard values.
    int keys = 0;
    // Returning false at the key "c" discards that member. The watcher is still called for all
    // three keys, a, b and c.
    const auto watched = parse(R"({"a": {"b": 1}, "c": 2})", [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key) ++keys;
        return !(event == Json::parse_event_t::key && parsed == "c");
    });
    EXPECT_EQ(keys, 3);
    EXPECT_EQ(dump(*watched), R"({"a":{"b":1}})");
}

TEST(Json, DumpRefusesValuesDeeperThanTheBound) {
    Json value = 1;
    for (int i = 0; i < 100'000; ++i) {
        Json outer = Json::array();
        // Moving hands the inner value on; copying it at every step would walk the whole nest
        // again each time.
        outer.push_back(std::move(value));
        value = std::move(outer);
        // After step i the value is i + 1 levels deep, so this is the deepest value that may be
        // dumped, and the next step makes the first that may not.
        if (i + 1 == maxDepth) {
            EXPECT_TRUE(dump(value).has_value());
        } else if (i == maxDepth) {
            EXPECT_EQ(dump(value), std::nullopt);
        }
    }
    EXPECT_EQ(dump(value), std::nullopt);
}

TEST(Json, ObjectMembersLeaveOutOnlyTheTooDeepOnes) {
    // The outer object is itself one level, so "inner" with maxDepth - 1 arrays reaches the bound
    // exactly and is kept, while the two far deeper members are left out.
    const std::string text = R"({"before": 1, "deep": )" + nested(100'000, true) + R"(, "inner": )" +
                             nested(static_cast<std::size_t>(maxDepth) - 1, false) + R"(, "also": )" +
                             nested(50'000, false) + R"(, "after": [true]})";
    const auto members = parseObjectMembers(text);
    ASSERT_TRUE(members.has_value());
    // The names of dropped members are reported in document order, so a caller can tell them from
    // members that were not there.
    EXPECT_EQ(members->tooDeep, (std::vector<std::string>{"deep", "also"}));
    EXPECT_EQ(members->object.size(), 3u);
    EXPECT_EQ(members->object["before"], 1);
    EXPECT_EQ(members->object["after"], Json::array({true}));
    EXPECT_TRUE(members->object.contains("inner"));

    EXPECT_FALSE(parseObjectMembers(nested(1'000'000, false)).has_value()); // not an object
    EXPECT_FALSE(parseObjectMembers(R"({"a": 1)").has_value());
    // Leaving out a member that is too deep does not relax the syntax: text after the object still
    // fails the whole parse.
    EXPECT_FALSE(parseObjectMembers(R"({"a": )" + nested(1'000, true) + "} trailing").has_value());
}

} // namespace
} // namespace velkaro::json
