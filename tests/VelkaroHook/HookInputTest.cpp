/*
 * Checks how session ids and stamps are picked out of a hook's JSON payload without taking
 * anything from nested values. A table runs each payload against the full set of wanted keys, and
 * a second test narrows the set. Results are compared as a whole, so a field kept by mistake fails
 * a case just as a missing one does.
 */
#include "VelkaroHook/HookInput.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velkaro {
namespace {

// Reading is lenient: fields found before a broken or unterminated part are kept, and a member
// without its colon is skipped while the next one is still read. Values come back as written, with
// their escapes, except that invalid UTF-8 is replaced.
TEST(HookInput, TopLevelStrings) {
    // Exactly the longest value that is kept. One more byte drops the value, but not the members
    // after it.
    const std::string longValue(256, 'v');
    // One byte over the longest key that is recognised.
    const std::string longKey(65, 'k');
    const struct {
        const char* name;
        std::string payload;
        // Bare numbers are expected as text, and only whole ones of up to 18 digits, which always
        // fit a signed 64-bit integer. Digits that run into the end of the input are dropped,
        // since more might have followed: seq is missing for "seq":7 without a closing brace.
        HookFields expected;
    } cases[] = {
        {"claude payload",
         R"({"session_id":"abc","transcript_path":"/t.jsonl","hook_event_name":"Stop","stop_hook_active":false})",
         {{"session_id", "abc"}}},
        {"white space everywhere",
         " {\n \"session_id\" :\t\"abc\" ,\r\n \"agent_id\" : \"x\" } ",
         {{"session_id", "abc"}, {"agent_id", "x"}}},
        {"nested session ids are not taken",
         R"({"session_id":"abc","tool":{"session_id":"x","a":[{"sessionId":"y"}]}})",
         {{"session_id", "abc"}}},
        {"an array of objects before the member",
         R"({"items":[{"session_id":"x"},{"session_id":"z"}],"session_id":"y"})",
         {{"session_id", "y"}}},
        {"a value that looks like a key",
         R"({"prompt":"\"session_id\":\"x\"","sessionID":"y"})",
         {{"sessionID", "y"}}},
        {"bare numbers", R"({"ts":1760000000123,"seq":7})", {{"ts", "1760000000123"}, {"seq", "7"}}},
        {"numbers before white space and the end", "{\"seq\":7 }", {{"seq", "7"}}},
        {"a bare fraction is not kept", R"({"ts":12.5,"seq":1})", {{"seq", "1"}}},
        {"a fraction as text is", R"({"ts":"12.5"})", {{"ts", "12.5"}}},
        {"19 digits are too many",
         R"({"ts":1234567890123456789,"seq":123456789012345678})",
         {{"seq", "123456789012345678"}}},
        {"negative numbers are not kept", R"({"seq":-1})", {}},
        {"input ending after the digits", R"({"session_id":"a","seq":7)", {{"session_id", "a"}}},
        {"numbers only for number keys", R"({"session_id":12,"inst":3})", {}},
        {"escaped quote kept as written", R"({"session_id":"a\"b"})", {{"session_id", R"(a\"b)"}}},
        {"escaped backslash before the quote",
         R"({"session_id":"a\\","inst":"i"})",
         {{"session_id", R"(a\\)"}, {"inst", "i"}}},
        {"256 bytes kept", R"({"session_id":")" + longValue + "\"}", {{"session_id", longValue}}},
        {"257 bytes not kept", R"({"session_id":")" + longValue + "v\",\"inst\":\"i\"}", {{"inst", "i"}}},
        {"keys over 64 bytes are no keys", "{\"" + longKey + R"(":"x","inst":"i"})", {{"inst", "i"}}},
        {"the second of two members wins", R"({"session_id":"a","session_id":"b"})", {{"session_id", "b"}}},
        {"unwanted keys", R"({"Session_ID":"a","session":"b"})", {}},
        {"null and objects as values",
         R"({"session_id":null,"sessionId":{"x":"y"},"conversation_id":"c"})",
         {{"conversation_id", "c"}}},
        {"invalid UTF-8 replaced",
         "{\"session_id\":\"a\xFF"
         "b\"}",
         {{"session_id", "a\xEF\xBF\xBD"
                         "b"}}},
        {"a top-level array", R"(["session_id","x"])", {}},
        {"a string before the colon is missing", R"({"session_id" "x","inst":"i"})", {{"inst", "i"}}},
        {"unterminated value", R"({"inst":"i","session_id":"ab)", {{"inst", "i"}}},
        {"not JSON", "hello there", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HookInput::topLevelStrings(c.payload, HookInput::wantedKeys()), c.expected);
    }
}

TEST(HookInput, OnlyAskedKeysAreKept) {
    const HookInput::KeySet keys{"inst", "seq"};
    // Here session_id and ts are left out only because they were not asked for; with wantedKeys
    // both would be kept.
    EXPECT_EQ(HookInput::topLevelStrings(R"({"session_id":"a","inst":"i","seq":3,"ts":4})", keys),
              (HookFields{{"inst", "i"}, {"seq", "3"}}));
    // Pins the size of the set, so a key added to or removed from wantedKeys needs a change here
    // too.
    EXPECT_EQ(HookInput::wantedKeys().size(), 9u);
}

} // namespace
} // namespace velkaro
