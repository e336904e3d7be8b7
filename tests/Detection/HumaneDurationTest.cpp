/*
 * Pins down the wording of two things shown to the user: time spans turned into words, and the
 * reason attached to a verdict. Both tests walk a table of inputs and expected strings, and each
 * row is traced by its input or code so that a failure names it. The reasons are checked in two
 * forms, a sentence for people and a compact code that keeps the raw number, and the sentences
 * with a time in them use the same minute and hour wording as the first table.
 */
#include "Detection/HumaneDuration.hpp"

#include "Detection/Verdict.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velkaro {
namespace {

TEST(HumaneDuration, Units) {
    struct Case {
        double seconds;
        std::optional<std::string> words;
    };
    // Spans round down, so 119 seconds is still 1 minute. Minutes are dropped from 10 hours on,
    // and days take over at 48 hours: one second less gives 47 hours. Anything under a minute,
    // negative or not finite has no words.
    const Case cases[] = {
        {59, std::nullopt},
        {60, "1 minute"},
        {119, "1 minute"},
        {120, "2 minutes"},
        {3599, "59 minutes"},
        {3600, "1 hour"},
        {5400, "1 hour 30 minutes"},
        {599 * 60, "9 hours 59 minutes"},
        {600 * 60, "10 hours"},
        {48 * 3600 - 1, "47 hours"},
        {48 * 3600, "2 days"},
        {-60, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(HumaneDuration::units(c.seconds), c.words);
    }
    EXPECT_TRUE(HumaneDuration::units(1e300).has_value()); // far beyond any integer, still defined

    EXPECT_EQ(HumaneDuration::counted(1, "hour"), "1 hour");
    EXPECT_EQ(HumaneDuration::counted(2, "day"), "2 days");
    EXPECT_EQ(HumaneDuration::counted(0, "minute"), "0 minutes");
}

TEST(VerdictReason, TextsAndCodes) {
    struct Case {
        VerdictReason reason;
        const char* text;
        const char* code;
    };
    // The number's unit depends on the reason: 240 for workedRecently is seconds and reads as 4
    // minutes, while 75 for noActivity is minutes and reads as 1 hour 15 minutes. A zero drops the
    // time from the sentence but stays in the code.
    const Case cases[] = {
        {VerdictReason::runningCommand(1), "Running 1 command", "runningCommand:1"},
        {VerdictReason::runningCommand(3), "Running 3 commands", "runningCommand:3"},
        {VerdictReason::backgroundJob(2), "Running 2 background tasks", "backgroundJob:2"},
        {VerdictReason::writingSessionFile(30), "Wrote to its session a moment ago", "writingSessionFile:30"},
        {VerdictReason::workedRecently(240), "Last worked 4 minutes ago", "workedRecently:240"},
        {VerdictReason::noActivity(0), "No activity", "noActivity:0"},
        {VerdictReason::noActivity(75), "No activity for 1 hour 15 minutes", "noActivity:75"},
        {VerdictReason::onlyWeakSigns(30), "Using the processor for 30 minutes with no other sign of work",
         "onlyWeakSigns:30"},
        {VerdictReason::onlyWeakSigns(0), "Using the processor with no other sign of work",
         "onlyWeakSigns:0"},
        {VerdictReason::reportsBusy(), "Working on a task", "reportsBusy"},
        {VerdictReason::holdsSleepAssertion(), "Asking your computer to stay awake", "holdsSleepAssertion"},
        {VerdictReason::cpuActivity(), "Using the processor", "cpuActivity"},
        {VerdictReason::asksPermission(), "Waiting for your answer", "asksPermission"},
        {VerdictReason::awaitsApproval(), "Waiting for your approval", "awaitsApproval"},
        {VerdictReason::atPrompt(), "Ready for your next message", "atPrompt"},
        {VerdictReason::alwaysWorkingByRule(), "You set this agent to always count as working",
         "alwaysWorkingByRule"},
        {VerdictReason::ignoredByRule(), "You set agent zumbrel to ignore this agent", "ignoredByRule"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.reason.text(), c.text);
        EXPECT_EQ(c.reason.code(), c.code);
    }
    // Equality takes in both the number and the kind of reason.
    EXPECT_NE(VerdictReason::workedRecently(12), VerdictReason::workedRecently(13));
    EXPECT_NE(VerdictReason::workedRecently(12), VerdictReason::writingSessionFile(12));
}

} // namespace
} // namespace velkaro
