#include "Platform/Json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velkaro::json {
namespace {

TEST(Json, IntegersRejectFractionsAndOtherTypes) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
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
    EXPECT_EQ(optionalString(object, "a").value(), std::nullopt);
    EXPECT_EQ(optionalString(object, "missing").value(), std::nullopt);
    EXPECT_EQ(optionalString(object, "b").value(), "x");
    EXPECT_FALSE(optionalInt(object, "c").has_value());
    EXPECT_EQ(optionalDouble(object, "c").value(), 1.5);
    EXPECT_FALSE(optionalBool(object, "b").has_value());
    EXPECT_FALSE(requiredBool(object, "a").has_value());
    EXPECT_EQ(requiredBool(object, "d").value(), true);
}

TEST(Json, ParseIsStrictAndDumpRefusesNonFinite) {
    EXPECT_FALSE(parse("{} trailing").has_value());
    EXPECT_FALSE(parse("// comment\n{}").has_value());
    EXPECT_FALSE(parse("").has_value());
    EXPECT_FALSE(parse(std::string_view("{}\0garbage", 10)).has_value());
    EXPECT_TRUE(parse("  [1, 2]  ").has_value());

    Json value = Json::object();
    value["x"] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(dump(value), std::nullopt);
    value["x"] = 1;
    EXPECT_EQ(dump(value), R"({"x":1})");
}

} // namespace
} // namespace velkaro::json
