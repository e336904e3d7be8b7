/*
 * Checks how the tail of a transcript with one JSON record per line is reduced to the type of its
 * last deciding line and a flag that is true while the turn is still open. The rules are tested on
 * text in memory first, then through the file overload, which reads 16 KiB from the end and tries
 * again with 256 KiB when those hold no decision. Lines that are cut, malformed, of another type
 * or marked as meta are passed over in favour of older ones. An empty parse means that nothing
 * decided; no value means that the file could not be read.
 */
#include "Detection/Readers/ClaudeTranscriptReader.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using TailParse = ClaudeTranscriptReader::TailParse;

// Lines in the transcript's own shapes.
constexpr std::string_view userPrompt =
    R"({"type":"user","message":{"role":"user","content":"fix the failing test"},"uuid":"u1","timestamp":"2025-03-07T10:00:00.000Z"})";
// Carries two signs of an open turn at once: a tool_use part and a null stop_reason.
constexpr std::string_view toolCall =
    R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Looking."},{"type":"tool_use","id":"toolu_1","name":"Bash","input":{"command":"make"}}],"stop_reason":null}})";
constexpr std::string_view finalAnswer =
    R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Done."}],"stop_reason":"end_turn"}})";
constexpr std::string_view toolResult =
    R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_1","type":"tool_result","content":"ok"}]}})";
constexpr std::string_view metaLine =
    R"({"type":"user","isMeta":true,"message":{"role":"user","content":"<local-command-stdout></local-command-stdout>"}})";
constexpr std::string_view summaryLine = R"({"type":"summary","summary":"Fixing tests","leafUuid":"u9"})";

// Ends each part with a line feed, the last one included, so a half-written line has to be added
// after the result.
std::string lines(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const auto part : parts)
        (text += part) += '\n';
    return text;
}

TEST(ClaudeTranscriptReader, TheLastUserOrAssistantLineDecides) {
    struct Case {
        const char* name;
        std::string text;
        TailParse expected;
    };
    // An assistant message keeps the turn open if it has a tool_use part, a stop_reason of
    // tool_use or no stop_reason; a user line does so unless its text is an interrupt notice. A
    // content array with one non-object in it is ignored as a whole, so its tool_use does not
    // count and end_turn closes the turn. The line of 100,000 open brackets would strain a parser
    // that recurses per level; it has to be rejected so that finalAnswer decides.
    const Case cases[] = {
        {"tool call", lines({userPrompt, toolCall}), {"assistant", true}},
        {"tool result answers a tool call", lines({toolCall, toolResult}), {"user", true}},
        {"final answer", lines({userPrompt, finalAnswer}), {"assistant", false}},
        {"no stop reason yet",
         lines({R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hm"}]}})"}),
         {"assistant", true}},
        {"stop reason tool_use",
         lines({R"({"type":"assistant","message":{"content":"text","stop_reason":"tool_use"}})"}),
         {"assistant", true}},
        {"assistant without message", lines({R"({"type":"assistant"})"}), {"assistant", false}},
        {"parts not all objects hide the tool call",
         lines(
             {R"({"type":"assistant","message":{"content":[{"type":"tool_use"},"x"],"stop_reason":"end_turn"}})"}),
         {"assistant", false}},
        {"interrupt as text",
         lines({toolCall, R"({"type":"user","message":{"content":"[Request interrupted by user]"}})"}),
         {"user", false}},
        {"interrupt as part",
         lines(
             {toolCall,
              R"({"type":"user","message":{"content":[{"type":"text","text":"[Request interrupted by user for tool use]"}]}})"}),
         {"user", false}},
        {"user without message", lines({R"({"type":"user","message":"text"})"}), {"user", true}},
        {"meta user line is passed over", lines({finalAnswer, metaLine}), {"assistant", false}},
        {"isMeta false still decides",
         lines({finalAnswer, R"({"type":"user","isMeta":false,"message":{"content":"go"}})"}),
         {"user", true}},
        {"other types after the decision",
         lines({userPrompt, summaryLine, R"({"type":"system"})"}),
         {"user", true}},
        {"half-written last line",
         lines({finalAnswer}) + R"({"type":"user","message":{"content":"ne)",
         {"assistant", false}},
        {"deeply nested last line", lines({finalAnswer, std::string(100'000, '[')}), {"assistant", false}},
        {"case matters", lines({R"({"type":"User"})", R"({"type":"Assistant"})"}), {}},
        {"no deciding line", lines({summaryLine, "not json", "[1,2]", R"({"type":5})"}), {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The explicit view picks the in-memory overload. A std::string also converts to a path,
        // which would leave the call ambiguous.
        EXPECT_EQ(ClaudeTranscriptReader::parseTail(std::string_view(c.text)), c.expected);
    }
}

TEST(ClaudeTranscriptReader, ReadsTheLastSixteenKiBThenTheLastQuarterMiB) {
    testing::TempDir dir;
    // The only user line lies in the first 4 KiB of a 20 KiB file: the first window misses
    // it, the second reads the whole file.
    std::string text = lines({userPrompt});
    while (text.size() < 20 * 1024)
        text += lines({summaryLine});
    const auto twenty = dir.write("twenty.jsonl", text);
    EXPECT_EQ(ClaudeTranscriptReader::parseTail(twenty), (TailParse{"user", true}));

    // A decisive line further back than 256 KiB is not found.
    std::string far = lines({finalAnswer});
    // At 300 KiB the answer sits about 44 KiB before the start of the larger window. The file is
    // still readable, so the result is the empty parse and not a missing value.
    while (far.size() < 300 * 1024)
        far += lines({summaryLine});
    EXPECT_EQ(ClaudeTranscriptReader::parseTail(dir.write("far.jsonl", far)), TailParse{});

    // A small file without a decisive line is read once and gives the empty parse.
    EXPECT_EQ(ClaudeTranscriptReader::parseTail(dir.write("small.jsonl", lines({summaryLine}))), TailParse{});
    EXPECT_EQ(ClaudeTranscriptReader::parseTail(dir.write("empty.jsonl", "")), TailParse{});
}

TEST(ClaudeTranscriptReader, InvalidUTF8IsRepairedNotFatal) {
    testing::TempDir dir;
    // A window that begins inside a character, and a stray byte inside a deciding line:
    // the cut line is passed over, the stray byte becomes U+FFFD and the line still decides.
    std::string accented;
    // Makes 18,000 bytes of two-byte characters, more than the first window holds, so that window
    // has to begin inside this run.
    for (int i = 0; i < 9000; ++i)
        accented += "\xc3\xa9";
    const std::string head = R"({"type":"summary","summary":")";
    // An escaped literal instead of a raw one, since e9 must reach the file as a single real byte.
    const std::string user = lines({"{\"type\":\"user\",\"message\":{\"content\":\"caf\xe9\"}}"});
    auto build = [&](std::string_view pad) { return head + accented + std::string(pad) + "\"}\n" + user; };
    std::string text = build("");
    // The window starts at text.size() - firstWindow, and taking off head.size() gives its offset
    // within accented, where an even number is a character border. With 16 KiB that is 18,077 -
    // 16,384 - 29 = 1,664, which is even, so one byte of padding moves the start to 1,665, the
    // second byte of a character.
    if ((text.size() - ClaudeTranscriptReader::firstWindow - head.size()) % 2 == 0) text = build("x");
    EXPECT_EQ(ClaudeTranscriptReader::parseTail(dir.write("accents.jsonl", text)), (TailParse{"user", true}));
}

TEST(ClaudeTranscriptReader, UnreadableFileGivesNoParse) {
    testing::TempDir dir;
    EXPECT_EQ(ClaudeTranscriptReader::parseTail(dir / "missing.jsonl"), std::nullopt);
    EXPECT_EQ(ClaudeTranscriptReader::parseTail(dir.path()), std::nullopt); // a folder cannot be read
}

} // namespace
} // namespace velkaro
