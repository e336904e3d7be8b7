/*
 * Checks a JSON parser that records where each value sits in the source, and the text edits built
 * on those positions. Parsing gives a tree of byte ranges; append and removeChild use it to change
 * the bytes around one child and leave the rest of the layout as it was. Offsets count from the
 * start of the text, byte order mark included. A tree fits only the bytes it was parsed from, so
 * each edit case parses first and edits once.
 */
#include "Detection/Hooks/JsonSourceTree.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velkaro {
namespace {

using Kind = JSONSourceNode::Kind;

std::string slice(std::string_view bytes, JSONSourceRange range) {
    return std::string(bytes.substr(range.start, range.length()));
}

TEST(JSONSourceParser, RecordsEveryValuesBytes) {
    const std::string source = "\xEF\xBB\xBF {\"a\" : [1, \"x\\u00e9\", true] ,\n \"b\":{}, \"a\": null}\n";
    auto root = JSONSourceParser::parse(source);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->kind, Kind::object);
    EXPECT_EQ(root->range.start, 4u); // after the byte order mark and a blank
    EXPECT_EQ(slice(source, root->range).back(), '}');
    ASSERT_EQ(root->members.size(), 3u); // the repeated key gives two members
    EXPECT_EQ(root->members[0].key, "a");
    EXPECT_EQ(root->members[2].key, "a");
    // A member starts at its key's quote, whereas its value's range covers the value alone.
    EXPECT_EQ(source[root->members[0].start], '"');

    const auto& array = root->members[0].value;
    ASSERT_EQ(array.kind, Kind::array);
    EXPECT_EQ(slice(source, array.range), "[1, \"x\\u00e9\", true]");
    ASSERT_EQ(array.elements.size(), 3u);
    EXPECT_EQ(slice(source, array.elements[0].range), "1");
    EXPECT_EQ(array.elements[1].kind, Kind::string);
    EXPECT_EQ(array.elements[1].string, "x\xC3\xA9");
    EXPECT_EQ(slice(source, array.elements[1].range), "\"x\\u00e9\"");
    EXPECT_EQ(slice(source, array.elements[2].range), "true");

    // A child's range runs from key through value without the separating comma, and a repeated key
    // keeps both its entries.
    const auto children = root->childRanges();
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(slice(source, children[0]), "\"a\" : [1, \"x\\u00e9\", true]");
    EXPECT_EQ(slice(source, children[1]), "\"b\":{}");
    EXPECT_EQ(slice(source, children[2]), "\"a\": null");
    EXPECT_TRUE(array.elements[0].childRanges().empty());
}

TEST(JSONSourceParser, FailsAtTheOffendingOffset) {
    struct Case {
        std::string source;
        std::size_t offset;
    };
    // In {"a": 1,} the comma is byte 7 and the brace byte 8, where the error is reported. The byte
    // order mark row is split into two literals because \xBF1 would be read as one hex escape. The
    // last row passes its length of 7, since a string made from the literal alone would end at the
    // NUL.
    const Case cases[] = {
        {"[1,]", 3},                              // comma before the closing bracket: at the bracket
        {"{\"a\": 1,}", 8},                       // the same in an object
        {"{\"a\" 1}", 5},                         // no colon: at the value
        {"tru", 0},                               // bad literal: at its start
        {"{} x", 3},                              // trailing content
        {"", 0},                                  // nothing at all
        {"[1 2]", 3},                             // missing comma: at the unexpected byte
        {"{\"a\": 1 // note\n}", 8},              // a comment
        {"{/* c */}", 1},                         // a key must follow the brace
        {"{\"a\": \"open}", 6},                   // unterminated string: at its start
        {"[\"\\x\"]", 1},                         // bad escape
        {"[\"\xFF\"]", 1},                        // invalid UTF-8
        {"[\"a\tb\"]", 1},                        // raw control character
        {"{1: 2}", 1},                            // a key that is not a string
        {"[01]", 1},                              // a number JSON does not allow
        {std::string("[\xEF\xBB\xBF") + "1]", 1}, // a byte order mark is only skipped at the start
        {"[1", 2},                                // unclosed array: at the end
        {std::string("[null\0]", 7), 1},          // the reader would stop at the NUL byte
    };
    for (const auto& [source, offset] : cases) {
        SCOPED_TRACE(source);
        auto result = JSONSourceParser::parse(source);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().offset, offset);
    }
}

TEST(JSONSourceParser, NestsAtMost255LevelsBelowTheRoot) {
    // The root is level 0, so the 256th bracket opens level 255 and the number inside it would be
    // level 256. The same brackets with nothing inside stay within the limit.
    const std::string deepNumber = std::string(256, '[') + "1" + std::string(256, ']');
    auto tooDeep = JSONSourceParser::parse(deepNumber);
    ASSERT_FALSE(tooDeep);
    EXPECT_EQ(tooDeep.error().offset, 256u);
    EXPECT_TRUE(JSONSourceParser::parse(std::string(256, '[') + std::string(256, ']')));
    EXPECT_FALSE(JSONSourceParser::parse(std::string(100000, '[')));
}

TEST(JSONSourceText, IndentUnitIsTheFirstIndentedLinesLeadingRun) {
    struct Case {
        std::string source;
        std::string unit;
    };
    // Two blanks are the fallback when no line is indented, and an empty line is passed over in
    // the search.
    const Case cases[] = {
        {"{}\n", "  "},
        {"", "  "},
        {"{\n\t\"a\": 1\n}", "\t"},
        {"{\n\n    \"a\": 1\n}", "    "},
        {"{\n  \n  \"a\": 1\n}", "  "},
        {"{\r\n   \"a\": 1\r\n}", "   "},
        {"{\"a\": {\n    \"b\": 1}}", "    "}, // first indented line two levels deep: both levels
        {"{\n\"a\": 1\n}", "  "},
        {"{\n  ", "  "},
    };
    for (const auto& [source, unit] : cases) {
        SCOPED_TRACE(source);
        EXPECT_EQ(JSONSourceText(source).indentUnit(), unit);
    }
}

TEST(JSONSourceText, AppendFollowsTheContainersLayout) {
    struct Case {
        std::string name;
        std::string source;
        std::string result;
    };
    // An empty container is opened up over several lines, whatever blanks it held, while a
    // one-line container with members stays on one line. A single carriage return anywhere in the
    // text makes the inserted line breaks \r\n.
    const Case cases[] = {
        {"member on its own line", "{\n  \"a\": 1\n}\n", "{\n  \"a\": 1,\n  \"b\": 2\n}\n"},
        {"one line", "{\"a\": 1}", "{\"a\": 1, \"b\": 2}"},
        {"empty object", "{}", "{\n  \"b\": 2\n}"},
        {"blanks inside", "{   }", "{\n  \"b\": 2\n}"},
        {"tabs", "{\n\t\"a\": 1\n}", "{\n\t\"a\": 1,\n\t\"b\": 2\n}"},
        {"carriage returns", "{\r\n  \"a\": 1\r\n}", "{\r\n  \"a\": 1,\r\n  \"b\": 2\r\n}"},
        {"carriage return anywhere", "{}\r", "{\r\n  \"b\": 2\r\n}\r"},
    };
    for (const auto& [name, source, result] : cases) {
        SCOPED_TRACE(name);
        JSONSourceText text(source);
        auto root = JSONSourceParser::parse(text.bytes);
        ASSERT_TRUE(root);
        text.append(*root, [](const std::string&) { return "\"b\": 2"; });
        EXPECT_EQ(text.bytes, result);
    }
}

TEST(JSONSourceText, AppendHandsTheChildItsIndentation) {
    JSONSourceText text("{\n    \"hooks\": {\n        \"a\": []\n    }\n}");
    auto root = JSONSourceParser::parse(text.bytes);
    ASSERT_TRUE(root);
    const auto& array = root->members[0].value.members[0].value;
    std::string given;
    text.append(array, [&](const std::string& indent) {
        given = indent;
        return "{" + text.lineEnding() + indent + "}";
    });
    // Twelve blanks: the line holding the array is indented by eight, and the unit, taken from the
    // "hooks" line, is four.
    EXPECT_EQ(given, "            ");
    EXPECT_EQ(text.bytes,
              "{\n    \"hooks\": {\n        \"a\": [\n            {\n            }\n        ]\n    }\n}");
}

TEST(JSONSourceText, RemoveChildTakesOneSeparatingComma) {
    struct Case {
        std::string source;
        std::size_t index;
        std::string result;
    };
    // The first child goes with the comma after it, a later one with the comma before it. That is
    // why the blank line ahead of "b" disappears with it while the line break ahead of "c" stays.
    // A lone child takes the surrounding white space along, and an index past the end changes
    // nothing.
    const Case cases[] = {
        {"[1, 2, 3]", 1, "[1, 3]"},
        {"[1, 2, 3]", 0, "[2, 3]"},
        {"[1, 2, 3]", 2, "[1, 2]"},
        {"[\n  1\n]", 0, "[]"},
        {"[1, 2]", 5, "[1, 2]"},
        {"{\n  \"a\": 1,\n\n  \"b\": 2,\n  \"c\": 3\n}", 1, "{\n  \"a\": 1,\n  \"c\": 3\n}"},
        {"{\n  \"a\": 1,\n\n  \"b\": 2\n}", 0, "{\n  \"b\": 2\n}"},
    };
    for (const auto& [source, index, result] : cases) {
        SCOPED_TRACE(source);
        JSONSourceText text(source);
        auto root = JSONSourceParser::parse(text.bytes);
        ASSERT_TRUE(root);
        text.removeChild(index, *root);
        EXPECT_EQ(text.bytes, result);
    }
}

TEST(JSONSourceText, LiteralEscapesOnlyWhatJSONNeeds) {
    EXPECT_EQ(JSONSourceText::literal("/opt/agent-zumbrel/bin/VelkaroHook"),
              "\"/opt/agent-zumbrel/bin/VelkaroHook\"");
    EXPECT_EQ(JSONSourceText::literal("say \"hi\"\\\n\x01"), "\"say \\\"hi\\\"\\\\\\n\\u0001\"");
    EXPECT_EQ(JSONSourceText::literal("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
    // Invalid UTF-8 has no JSON form, so the result is an empty string literal, still valid where
    // it is inserted.
    EXPECT_EQ(JSONSourceText::literal("\xFF"), "\"\"");
}

TEST(JSONSourceText, LineIndentIsTheWholeLinesIndentation) {
    const JSONSourceText text("{\n \t \"a\": 1\n}");
    // Bytes 2 to 4 are the indentation, 5 is the key's quote and 9 the blank after the colon. Both
    // later offsets give the whole run, so a caller may pass the position of a value in mid-line.
    EXPECT_EQ(text.lineIndent(0), "");
    EXPECT_EQ(text.lineIndent(5), " \t ");
    EXPECT_EQ(text.lineIndent(9), " \t ");
    EXPECT_EQ(text.lineEnding(), "\n");
}

} // namespace
} // namespace velkaro
