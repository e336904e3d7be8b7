/*
 * Exercises the hook state record in memory: how sessions are keyed, encoded, decoded, updated and
 * summarized, with the clock passed in as `now`. The session map ties the methods together: apply
 * changes it, encode and decode carry it as JSON, and summary and stops read it. Most cases sit in
 * tables whose loop names the failing row through SCOPED_TRACE. Times called `at` are in seconds,
 * while the `ts` of a stamp is in milliseconds.
 */
#include "Detection/Hooks/HookStateFile.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace velkaro {
namespace {

using Session = HookStateFile::Session;
using Summary = HookStateFile::Summary;

// The three nullopts are ts, seq and inst, so the record has no stamp. The event name matches the
// one the apply table passes in, which lets stored and expected sessions compare equal.
Session session(const char* state, Date at) {
    return {state, "event", at, std::nullopt, std::nullopt, std::nullopt};
}

// Answers from a fixed map, so the real process environment stays untouched. A name not in the map
// gives nullopt, which keeps an unset variable distinct from an empty one.
EnvironmentLookup environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

TEST(HookStateFile, SessionKeyIsPaddedFnv1a) {
    // A key is the 64-bit FNV-1a hash of the id's bytes as 16 hexadecimal digits; a missing and an
    // empty id share "none". Encoded files use these keys as member names, so a changed hash would
    // leave stored sessions unmatched.
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {std::nullopt, "none"},           {"", "none"},
        {"abc", "e71fa2190541574b"},      {"a", "af63dc4c8601ec8c"},
        {"foobar", "85944171f73967e8"},   {"baa", "0039231913392937"}, // leading zeros kept
        {"\xC3\xA9", "0ac21707b7181e01"},                              // UTF-8 bytes, not characters
    };
    for (const auto& [id, key] : cases) {
        SCOPED_TRACE(id.value_or("(none)"));
        EXPECT_EQ(HookStateFile::sessionKey(id), key);
    }
}

TEST(HookStateFile, DirectoryFollowsTheEnvironment) {
    EXPECT_EQ(HookStateFile::directory(environment({{"HOME", "/home/u"}, {"VELKARO_HOOKS_DIR", "/tmp/h"}})),
              "/tmp/h");
    const std::filesystem::path fallback = "/home/u/.local/share/com.velkaro.app/hooks";
    // An override set to the empty string counts as unset, so this lookup and the one without the
    // variable both fall back to the folder below HOME.
    EXPECT_EQ(HookStateFile::directory(environment({{"HOME", "/home/u"}, {"VELKARO_HOOKS_DIR", ""}})),
              fallback);
    EXPECT_EQ(HookStateFile::directory(environment({{"HOME", "/home/u"}})), fallback);
}

TEST(HookStateFile, RoundTripKeepsEveryField) {
    HookStateFile file;
    file.agent = "opencode";
    file.pid = 4711;
    file.start = 1760000123.45; // census start times have 10 ms steps; they must come back bit for bit
    // One session without a stamp and one with all of it, so each optional has to survive both
    // absent and present.
    file.sessions["none"] = session("working", 1760000200.123456);
    file.sessions["e71fa2190541574b"] = {"waiting", "permission.asked", 1760000201.5, 1760000201499.0, 7,
                                         "x\"y"};
    const auto bytes = file.encode();
    ASSERT_TRUE(bytes);
    const auto decoded = HookStateFile::decode(*bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, file);

    // A default record must encode too, and decode to an equal value instead of being taken for a
    // broken file.
    HookStateFile empty;
    ASSERT_TRUE(empty.encode());
    EXPECT_EQ(HookStateFile::decode(*empty.encode()), empty);
}

TEST(HookStateFile, DecodeIsStrictAboutTypes) {
    const std::string session = R"("s":{"state":"idle","event":"Stop","at":5})";
    // A pid of 4294967297 is 2^32 + 1, which cut to 32 bits would become pid 1, so it has to be
    // refused, not narrowed. A stamp member may be null, but a wrong type in it fails the whole
    // record. The second row has version 2 and still decodes: decode wants a numeric v without
    // insisting on 1.
    const struct {
        const char* name;
        std::string text;
        bool decodes;
    } cases[] = {
        {"complete", R"({"v":1,"agent":"claude","pid":1,"start":2.5,"sessions":{)" + session + "}}", true},
        {"unknown members and null stamps",
         R"({"v":2,"x":[1],"agent":"claude","pid":1,"start":2,"sessions":{"s":{"state":"busy","event":"E","at":5,"ts":null,"seq":null,"inst":null,"y":0}}})",
         true},
        {"no v", R"({"agent":"claude","pid":1,"start":2,"sessions":{}})", false},
        {"v as text", R"({"v":"1","agent":"claude","pid":1,"start":2,"sessions":{}})", false},
        {"pid with a fraction", R"({"v":1,"agent":"claude","pid":1.5,"start":2,"sessions":{}})", false},
        {"pid beyond 32 bits", R"({"v":1,"agent":"claude","pid":4294967297,"start":2,"sessions":{}})", false},
        {"start as text", R"({"v":1,"agent":"claude","pid":1,"start":"2","sessions":{}})", false},
        {"no sessions", R"({"v":1,"agent":"claude","pid":1,"start":2})", false},
        {"sessions as array", R"({"v":1,"agent":"claude","pid":1,"start":2,"sessions":[]})", false},
        {"session without at",
         R"({"v":1,"agent":"claude","pid":1,"start":2,"sessions":{"s":{"state":"idle","event":"E"}}})",
         false},
        {"seq with a fraction",
         R"({"v":1,"agent":"claude","pid":1,"start":2,"sessions":{"s":{"state":"idle","event":"E","at":1,"seq":1.5}}})",
         false},
        {"ts as text",
         R"({"v":1,"agent":"claude","pid":1,"start":2,"sessions":{"s":{"state":"idle","event":"E","at":1,"ts":"1"}}})",
         false},
        {"not an object", "[]", false},
        {"cut off", R"({"v":1,"agent":"claude","pid":1,"start":2,"sessions":{)", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HookStateFile::decode(c.text).has_value(), c.decodes);
    }
}

TEST(HookStateFile, SummaryFreshnessRules) {
    constexpr Date now = 100000;
    // Each row runs with a freshness of 60 s and a working limit of 1800 s. Waiting records have
    // no limit. Among fresh records the state's rank decides before the time, so working at now -
    // 1000 beats idle at now - 10. If none is fresh, the newest record with a known state is
    // reported anyway: idle at now - 1900 beats working at now - 2000. A record slightly ahead of
    // now still counts as fresh.
    const struct {
        const char* name;
        std::map<std::string, Session> sessions;
        // Ends by session key. One that is strictly later than a working record makes it idle and
        // supplies the time: a record at now - 50 with an end at now - 40 gives idle at now - 40.
        std::map<std::string, Date> ended;
        std::optional<Summary> expected;
    } cases[] = {
        {"no sessions", {}, {}, std::nullopt},
        {"waiting never goes stale",
         {{"a", session("waiting", now - 1800)}},
         {},
         Summary{ReportedState::waitingForUser, now - 1800}},
        {"working 1000 s old is fresh; idle beside it is not newer in rank",
         {{"a", session("working", now - 1000)}, {"b", session("idle", now - 10)}},
         {},
         Summary{ReportedState::working, now - 1000}},
        {"idle 61 s old is stale; the waiting one wins",
         {{"a", session("idle", now - 61)}, {"b", session("waiting", now - 500)}},
         {},
         Summary{ReportedState::waitingForUser, now - 500}},
        {"nothing fresh: the newest record whatever its state",
         {{"a", session("working", now - 2000)}, {"b", session("idle", now - 1900)}},
         {},
         Summary{ReportedState::idle, now - 1900}},
        {"only a stale working record",
         {{"a", session("working", now - 2000)}},
         {},
         Summary{ReportedState::working, now - 2000}},
        {"6 s in the future is not fresh",
         {{"a", session("working", now + 6)}, {"b", session("idle", now - 30)}},
         {},
         Summary{ReportedState::idle, now - 30}},
        {"4 s in the future is fresh",
         {{"a", session("working", now + 4)}, {"b", session("idle", now - 30)}},
         {},
         Summary{ReportedState::working, now + 4}},
        {"newest of the winning state",
         {{"a", session("working", now - 20)}, {"b", session("working", now - 10)}},
         {},
         Summary{ReportedState::working, now - 10}},
        {"a later end turns working into idle",
         {{"a", session("working", now - 50)}},
         {{"a", now - 40}},
         Summary{ReportedState::idle, now - 40}},
        {"an end at the same time does not",
         {{"a", session("working", now - 50)}},
         {{"a", now - 50}},
         Summary{ReportedState::working, now - 50}},
        {"an end of another session does not",
         {{"a", session("working", now - 50)}},
         {{"b", now - 40}},
         Summary{ReportedState::working, now - 50}},
        {"unknown states are skipped",
         {{"a", session("busy", now - 1)}, {"b", session("idle", now - 5000)}},
         {},
         Summary{ReportedState::idle, now - 5000}},
        {"only unknown states", {{"a", session("busy", now - 1)}}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HookStateFile file;
        file.sessions = c.sessions;
        EXPECT_EQ(file.summary(now, /*freshness=*/60, /*workingLimit=*/1800, c.ended), c.expected);
    }
    // The working limit is the larger of the two limits.
    HookStateFile file;
    // At 100 s this record is past the working limit of 50 s but within the freshness of 120 s.
    // Under the larger limit it is fresh and outranks the newer idle one; under 50 s alone, idle
    // would win.
    file.sessions["a"] = session("working", now - 100);
    file.sessions["b"] = session("idle", now - 1);
    // Summary needs its own parentheses, as the preprocessor would split the braced list at the
    // comma into two macro arguments.
    EXPECT_EQ(file.summary(now, /*freshness=*/120, /*workingLimit=*/50, {}),
              (Summary{ReportedState::working, now - 100}));
}

TEST(HookStateFile, StopsAreIdleSessionsNotFromTheFuture) {
    constexpr Date now = 1000;
    HookStateFile file;
    // Only idle sessions count as stops, so "w" and "a" drop out whatever their time. A small lead
    // over the clock is tolerated: with now at 1000, 1004 is kept and 1010 isn't.
    file.sessions = {{"w", session("working", 990)},
                     {"a", session("waiting", 990)},
                     {"i", session("idle", 980)},
                     {"soon", session("idle", 1004)},
                     {"later", session("idle", 1010)}};
    EXPECT_EQ(file.stops(now), (std::map<std::string, Date>{{"i", 980}, {"soon", 1004}}));
}

TEST(HookStamp, FromFields) {
    // A stamp needs both ts and seq, and each must be a number to its last character. Only inst
    // may be missing, and an empty one is the same as none. seq spans the full signed 64-bit
    // range; one past INT64_MAX is refused, not clamped or wrapped.
    const struct {
        HookFields fields;
        std::optional<HookStamp> expected;
    } cases[] = {
        {{{"ts", "1760000000123"}, {"seq", "7"}, {"inst", "abc"}}, HookStamp{1760000000123.0, 7, "abc"}},
        {{{"ts", "12.5"}, {"seq", "+2"}, {"inst", ""}}, HookStamp{12.5, 2, std::nullopt}},
        {{{"ts", "1"}, {"seq", "-9223372036854775808"}}, HookStamp{1, INT64_MIN, std::nullopt}},
        {{{"ts", "1"}, {"seq", "9223372036854775807"}}, HookStamp{1, INT64_MAX, std::nullopt}},
        {{{"ts", "1"}, {"seq", "9223372036854775808"}}, std::nullopt}, // overflow
        {{{"ts", "1"}, {"seq", "x"}}, std::nullopt},
        {{{"ts", "1"}, {"seq", ""}}, std::nullopt},
        {{{"ts", "1"}, {"seq", "+"}}, std::nullopt},
        {{{"ts", "1"}}, std::nullopt},
        {{{"seq", "1"}}, std::nullopt},
        {{{"ts", " 1"}, {"seq", "1"}}, std::nullopt}, // leading white space
        {{{"ts", "1 "}, {"seq", "1"}}, std::nullopt},
        {{{"ts", "1x"}, {"seq", "1"}}, std::nullopt},
        {{{"ts", ""}, {"seq", "1"}}, std::nullopt},
        {{{"ts", "inf"}, {"seq", "1"}}, std::nullopt}, // could never be written back
    };
    for (const auto& c : cases) {
        // One row has no ts, and at() throws on a missing key, so the trace falls back to seq.
        SCOPED_TRACE(c.fields.at(c.fields.contains("ts") ? "ts" : "seq"));
        EXPECT_EQ(HookStamp::fromFields(c.fields), c.expected);
    }
}

// apply: one session updated by one event.
struct ApplyCase {
    const char* name;
    std::optional<Session> stored;
    HookAction action;
    Date now;
    // nullopt is an event without a stamp; its order is judged by comparing `now` with the stored
    // at.
    std::optional<HookStamp> stamp;
    std::optional<Session> expected; // the session "k" afterwards
};

TEST(HookStateFile, ApplyHoldsBackOlderEvents) {
    const auto W = HookAction::set(ReportedState::working);
    const auto I = HookAction::set(ReportedState::idle);
    const auto stamped = [](const char* state, Date at, double ts, std::int64_t seq,
                            std::optional<std::string> inst) {
        return Session{state, "event", at, ts, seq, std::move(inst)};
    };
    // With the same inst only seq counts: 5 after 6 is dropped although its ts is later, and an
    // equal seq is stored. With different insts or none, ts decides, then seq on a tie. If either
    // side has no stamp, at is compared with now. In the latter two a large lag no longer holds
    // the event back: against a stored ts of 10000, 9000 is dropped but 4000 is stored. Otherwise
    // a clock once far ahead would block the session until time caught up.
    const ApplyCase cases[] = {
        {"new session", std::nullopt, W, 1000, std::nullopt, session("working", 1000)},
        {"same instance, lower seq dropped", stamped("idle", 990, 500, 6, "i"), W, 1000,
         HookStamp{900, 5, "i"}, stamped("idle", 990, 500, 6, "i")},
        {"same instance, equal seq stored", stamped("idle", 990, 500, 6, "i"), W, 1000,
         HookStamp{100, 6, "i"}, stamped("working", 1000, 100, 6, "i")},
        {"other instance, earlier ts dropped", stamped("idle", 990, 10000, 1, "a"), W, 1000,
         HookStamp{9000, 9, "b"}, stamped("idle", 990, 10000, 1, "a")},
        {"other instance, ts more than 5 s earlier stored", stamped("idle", 990, 10000, 1, "a"), W, 1000,
         HookStamp{4000, 9, "b"}, stamped("working", 1000, 4000, 9, "b")},
        {"equal ts, lower seq dropped", stamped("idle", 990, 10000, 3, "a"), W, 1000,
         HookStamp{10000, 2, "b"}, stamped("idle", 990, 10000, 3, "a")},
        {"no instances, later ts stored", stamped("idle", 990, 10000, 3, std::nullopt), W, 1000,
         HookStamp{10001, 1, std::nullopt}, stamped("working", 1000, 10001, 1, std::nullopt)},
        {"unstamped: stored 3 s ahead holds back", session("idle", 1003), W, 1000, std::nullopt,
         session("idle", 1003)},
        {"unstamped: stored 6 s ahead does not", session("idle", 1006), W, 1000, std::nullopt,
         session("working", 1000)},
        {"stamped event, unstamped stored: by time", session("idle", 1003), W, 1000, HookStamp{1, 1, "i"},
         session("idle", 1003)},
        {"unstamped event clears a stored stamp", stamped("idle", 990, 500, 6, "i"), W, 1000, std::nullopt,
         session("working", 1000)},
        {"end removes", session("working", 990), HookAction::end(), 1000, std::nullopt, std::nullopt},
        {"ignore keeps", session("working", 990), HookAction::ignore(), 1000, std::nullopt,
         session("working", 990)},
        {"idle replaces working", session("working", 990), I, 1000, std::nullopt, session("idle", 1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HookStateFile file;
        if (c.stored) file.sessions["k"] = *c.stored;
        file.apply(c.action, "k", "event", c.now, c.stamp);
        const auto found = file.sessions.find("k");
        EXPECT_EQ(found == file.sessions.end() ? std::nullopt : std::optional<Session>(found->second),
                  c.expected);
    }
}

TEST(HookStateFile, ApplyPrunesOldAndSurplusSessions) {
    HookStateFile file;
    // The age limit is a day, 86400 s, in both directions: exactly a day old or a day ahead is
    // removed, while one second short of a day old is kept. "recent" and the new "k" remain.
    file.sessions["old"] = session("idle", 1000 - 86400);
    file.sessions["future"] = session("idle", 1000 + 86400);
    file.sessions["recent"] = session("idle", 1000 - 86399);
    file.apply(HookAction::set(ReportedState::working), "k", "E", 1000, std::nullopt);
    EXPECT_EQ(file.sessions.size(), 2u);
    EXPECT_TRUE(file.sessions.contains("recent"));

    // Ignored events prune nothing.
    file.sessions["old"] = session("idle", 0);
    file.apply(HookAction::ignore(), "k", "E", 1000, std::nullopt);
    EXPECT_TRUE(file.sessions.contains("old"));

    // 64 sessions and a new one: the earliest goes.
    HookStateFile full;
    // Times run from 900 for s0 to 963 for s63, so none is a day old and only the limit of 64 can
    // remove one.
    for (int i = 0; i < 64; ++i)
        full.sessions["s" + std::to_string(i)] = session("idle", 900 + i);
    full.apply(HookAction::set(ReportedState::working), "new", "E", 1000, std::nullopt);
    EXPECT_EQ(full.sessions.size(), 64u);
    EXPECT_TRUE(full.sessions.contains("new"));
    EXPECT_FALSE(full.sessions.contains("s0"));
    EXPECT_TRUE(full.sessions.contains("s1"));

    // A held-back event changes nothing, not even by pruning.
    HookStateFile held;
    held.sessions["k"] = session("idle", 1003);
    held.sessions["old"] = session("idle", 0);
    held.apply(HookAction::set(ReportedState::working), "k", "E", 1000, std::nullopt);
    EXPECT_EQ(held.sessions.size(), 2u);
}

} // namespace
} // namespace velkaro
