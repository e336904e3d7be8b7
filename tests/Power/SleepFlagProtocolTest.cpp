#include "Power/SleepFlagProtocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkaro::SleepFlagProtocol {
namespace {

std::string withoutNewline(std::string line) {
    EXPECT_TRUE(line.ends_with('\n'));
    line.pop_back();
    return line;
}

TEST(SleepFlagProtocolTest, EveryRequestAndReplyRoundTrips) {
    const std::vector<Request> requests{{1, Call::setSleepDisabled, true},
                                        {2, Call::setSleepDisabled, false},
                                        {3, Call::status, false},
                                        {18446744073709551615u, Call::heartbeat, false},
                                        {5, Call::retire, false}};
    for (const auto& request : requests) {
        const std::string line = withoutNewline(encode(request));
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(decodeRequest(line), request);
        EXPECT_EQ(decodeReply(line), std::nullopt); // a request is no reply
    }
    EXPECT_EQ(encode(Request{7, Call::setSleepDisabled, true}), "{\"call\":\"setSleepDisabled\",\"id\":7,\"on\":true}\n");

    const std::vector<Reply> replies{{1, true},
                                     {2, false},
                                     {3, HelperState{true, false, "1.0.0 (unknown)"}},
                                     {4, std::monostate{}}};
    for (const auto& reply : replies) {
        const std::string line = withoutNewline(encode(reply));
        SCOPED_TRACE(line);
        EXPECT_EQ(decodeReply(line), reply);
        EXPECT_EQ(decodeRequest(line), std::nullopt);
        EXPECT_EQ(decodeRefusal(line), std::nullopt);
    }

    const std::pair<Refused, std::string> refusals[] = {
        {{Refusal::notAuthorized, std::nullopt}, "{\"error\":\"notAuthorized\"}"},
        {{Refusal::notNow, std::nullopt}, "{\"error\":\"notNow\"}"},
        {{Refusal::notNow, NotNowCause::noPolkit}, "{\"cause\":\"noPolkit\",\"error\":\"notNow\"}"},
        {{Refusal::notNow, NotNowCause::noAnswer}, "{\"cause\":\"noAnswer\",\"error\":\"notNow\"}"},
        {{Refusal::notNow, NotNowCause::unreadableAnswer}, "{\"cause\":\"unreadableAnswer\",\"error\":\"notNow\"}"}};
    for (const auto& [refused, text] : refusals) {
        const std::string refusal = withoutNewline(encode(refused.refusal, refused.cause));
        EXPECT_EQ(refusal, text);
        EXPECT_EQ(decodeRefusal(refusal), refused);
        EXPECT_EQ(decodeReply(refusal), std::nullopt); // a refusal answers no call
    }
    EXPECT_EQ(encode(Refusal::notAuthorized, NotNowCause::noPolkit), "{\"error\":\"notAuthorized\"}\n");
    for (const char* other : {"{\"error\":\"other\"}", "{\"error\":true}", "{\"error\":\"notAuthorized\",\"id\":1}",
                              "{\"cause\":\"noPolkit\",\"error\":\"notAuthorized\"}", "{\"cause\":\"later\",\"error\":\"notNow\"}",
                              "{\"cause\":1,\"error\":\"notNow\"}"})
        EXPECT_EQ(decodeRefusal(other), std::nullopt) << other;
}

TEST(SleepFlagProtocolTest, RefusesEveryLineThatIsNotExactlyAMessage) {
    const std::string longVersion(4096, 'v');
    const struct {
        std::string name;
        std::string line;
    } requests[] = {
        {"not JSON", "{\"id\":1,\"call\":\"status\""},
        {"not an object", "[1,\"status\"]"},
        {"unknown call", "{\"id\":1,\"call\":\"reboot\"}"},
        {"on as a number", "{\"id\":1,\"call\":\"setSleepDisabled\",\"on\":1}"},
        {"on missing", "{\"id\":1,\"call\":\"setSleepDisabled\"}"},
        {"on on another call", "{\"id\":1,\"call\":\"status\",\"on\":true}"},
        {"extra member", "{\"id\":1,\"call\":\"status\",\"x\":0}"},
        {"id missing", "{\"call\":\"status\"}"},
        {"negative id", "{\"id\":-1,\"call\":\"status\"}"},
        {"fractional id", "{\"id\":1.5,\"call\":\"status\"}"},
        {"id as a string", "{\"id\":\"1\",\"call\":\"status\"}"},
        {"call as a number", "{\"id\":1,\"call\":2}"},
        {"two values", "{\"id\":1,\"call\":\"status\"} {}"},
        {"call named twice", "{\"id\":1,\"call\":\"status\",\"call\":\"heartbeat\"}"},
        {"id named twice", "{\"id\":1,\"id\":2,\"call\":\"status\"}"},
        {"on named twice", "{\"id\":1,\"call\":\"setSleepDisabled\",\"on\":false,\"on\":true}"},
        {"4 KiB + 1 bytes", "{\"id\":1,\"call\":\"status\"}" + std::string(4097 - 24, ' ')},
    };
    for (const auto& [name, line] : requests) {
        SCOPED_TRACE(name);
        EXPECT_EQ(decodeRequest(line), std::nullopt);
    }
    // The same status line padded to exactly 4 KiB is still a request.
    EXPECT_TRUE(decodeRequest("{\"id\":1,\"call\":\"status\"}" + std::string(4096 - 24, ' ')));

    const std::string replies[] = {
        "{\"id\":1,\"on\":\"true\"}",
        "{\"id\":1,\"on\":true,\"x\":1}",
        "{\"id\":1,\"on\":true,\"on\":false}",
        "{\"id\":1,\"sleepDisabled\":true,\"setByHelper\":false}",
        "{\"id\":1,\"sleepDisabled\":true,\"setByHelper\":false,\"version\":3}",
        "{\"id\":1,\"sleepDisabled\":true,\"setByHelper\":false,\"version\":\"" + longVersion + "\"}",
        "{}",
    };
    for (const auto& line : replies) {
        SCOPED_TRACE(line.substr(0, 80));
        EXPECT_EQ(decodeReply(line), std::nullopt);
    }
}

TEST(SleepFlagProtocolTest, LineReaderSplitsAStreamAndStopsAtAnOverlongLine) {
    LineReader reader;
    reader.append("{\"a\":1}\n{\"b\"");
    EXPECT_EQ(reader.next(), "{\"a\":1}");
    EXPECT_EQ(reader.next(), std::nullopt); // the second line is not complete
    reader.append(":2}\n\n");
    EXPECT_EQ(reader.next(), "{\"b\":2}");
    EXPECT_EQ(reader.next(), "");
    EXPECT_FALSE(reader.overlong());

    const struct {
        std::string name;
        std::vector<std::string> chunks;
        bool overlong;
    } cases[] = {
        {"4096 bytes without a newline yet", {std::string(4096, 'x')}, false},
        {"4097 bytes without a newline", {std::string(4000, 'x'), std::string(97, 'x')}, true},
        {"4097 bytes then a newline", {std::string(4097, 'x') + "\n"}, true},
        {"an overlong line after a good one", {"ok\n" + std::string(4097, 'x')}, true},
    };
    for (const auto& [name, chunks, overlong] : cases) {
        SCOPED_TRACE(name);
        LineReader stream;
        for (const auto& chunk : chunks)
            stream.append(chunk);
        while (stream.next()) {}
        EXPECT_EQ(stream.overlong(), overlong);
    }
}

} // namespace
} // namespace velkaro::SleepFlagProtocol
