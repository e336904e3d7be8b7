/*
 * Checks the text and settings rules around agent sessions: how a title is cleaned for display,
 * that printing a hint gives none of its contents away, and when Claude sessions count as remotely
 * controlled. That last answer combines each session's arguments and terminal with two settings,
 * which are read from JSON in a test of their own. Unusable input leads to an absent title or to
 * settings that are both off, not to an error.
 */
#include "Detection/SessionHint.hpp"

#include "Detection/RemoteAccessDetector.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace velkaro {
namespace {

TEST(SessionHint, CleansTitles) {
    struct Case {
        std::optional<std::string> input;
        std::optional<std::string> expected;
    };
    const std::string hundred(100, 'x');
    // The limit is 60 characters as a reader sees them. Each of these is two code points and 8
    // bytes, so the expected text is 480 bytes long; cutting by bytes or code points would end too
    // early.
    std::string emoji60;
    for (int i = 0; i < 70; ++i)
        emoji60 += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"; // thumbs up with a skin tone: one character
    std::string emojiExpected;
    for (int i = 0; i < 60; ++i)
        emojiExpected += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    // Runs of white space become one space, the ends are trimmed, and a title with nothing left
    // becomes absent instead of empty.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" \n\t \r\n ", std::nullopt},
        {"fix\t  tests", "fix tests"},
        {"  lead and trail \n", "lead and trail"},
        {"line\xE2\x80\xA8sep\xC2\xA0nbsp", "line sep nbsp"}, // U+2028 and U+00A0 are white space too
        {hundred, std::string(60, 'x')},
        {emoji60, emojiExpected},
        {"caf\xC3\xA9\xFF", "caf\xC3\xA9\xEF\xBF\xBD"}, // invalid UTF-8 repaired
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.value_or("<none>"));
        EXPECT_EQ(SessionHint::cleaned(c.input), c.expected);
    }
}

TEST(SessionHint, DescriptionNeverShowsTheTitle) {
    std::ostringstream out;
    out << SessionHint{.name = "secret project", .terminal = "ttys003"};
    EXPECT_EQ(out.str(), "SessionHint");
}

TEST(RemoteAccess, ClaudeSessionsThatQualify) {
    using namespace RemoteAccessDetector;
    struct Case {
        const char* name;
        ClaudeSession session;
        ClaudeSettings settings;
        bool expected;
    };
    const ClaudeSettings none;
    const ClaudeSettings atStartup{.atStartup = true, .disabled = false};
    const ClaudeSettings disabled{.atStartup = true, .disabled = true};
    // The remote-control command counts with or without a terminal. The --rc flag needs a terminal
    // and loses to printing, stream input or another subcommand, whatever the order of the
    // arguments. The start-up setting turns a plain terminal session into a match, and disabled
    // overrides even the command.
    const Case cases[] = {
        {"remote-control command, no terminal", {{"remote-control"}, false}, none, true},
        {"remote-control command, terminal", {{"remote-control", "--x"}, true}, none, true},
        {"--rc in a terminal", {{"--rc"}, true}, none, true},
        {"--rc without a terminal", {{"--rc"}, false}, none, false},
        {"--remote-control but printing", {{"-p", "--remote-control"}, true}, none, false},
        {"--rc with --input-format=stream-json", {{"--input-format=stream-json", "--rc"}, true}, none, false},
        {"mcp subcommand with --rc", {{"mcp", "--rc"}, true}, none, false},
        {"plain terminal session", {{}, true}, none, false},
        {"plain terminal session, on at start-up", {{}, true}, atStartup, true},
        {"--print session, on at start-up", {{"--print"}, true}, atStartup, false},
        {"no terminal, on at start-up", {{}, false}, atStartup, false},
        {"remote-control command, disabled", {{"remote-control"}, false}, disabled, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(claudeRemoteControl({c.session}, c.settings), c.expected);
    }
    // The start-up setting alone is not enough: without a session there is nothing to control.
    EXPECT_FALSE(claudeRemoteControl({}, atStartup));
    EXPECT_TRUE(claudeRemoteControl({{{"mcp"}, true}, {{"--rc"}, true}}, none)); // any session will do
}

TEST(RemoteAccess, ClaudeSettingsReadOnlyBooleans) {
    using RemoteAccessDetector::ClaudeSettings;
    struct Case {
        std::string_view json;
        ClaudeSettings expected;
    };
    // Expected values are atStartup, then disabled. Only a real true switches one on: the string
    // "true", the number 1 and null leave it off, as does an object wrapped in an array.
    const Case cases[] = {
        {R"({"remoteControlAtStartup": true})", {true, false}},
        {R"({"disableRemoteControl": true, "remoteControlAtStartup": false})", {false, true}},
        {R"({"remoteControlAtStartup": "true", "disableRemoteControl": 1})", {false, false}},
        {R"([{"remoteControlAtStartup": true}])", {false, false}},
        {R"({"remoteControlAtStartup": null})", {false, false}},
        {"not json", {false, false}},
        {"", {false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.json));
        EXPECT_EQ(ClaudeSettings::fromJSON(c.json), c.expected);
    }
}

} // namespace
} // namespace velkaro
