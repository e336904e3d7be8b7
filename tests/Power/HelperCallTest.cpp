/*
 * Runs helper calls on a fake clock to check that a call ends once, by its reply or by its
 * time-out, and checks which errors count as a lost connection. race() puts the reply and the
 * time-out on one manual loop, moves the clock past both and returns what was counted. The table
 * then tries reply times on both sides of the limit.
 */
#include "Power/HelperCall.hpp"

#include "Platform/ManualLoop.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace velkaro {
namespace {

using Kind = HelperCallError::Kind;

// One call run on a fake queue: the reply is given `replyAfter` seconds after the start.
struct Race {
    std::optional<HelperResult<int>> result;
    int completions = 0;
    int timeoutActions = 0;
    // True when the reply's give() was accepted, which the cases expect just when it came before
    // the time-out.
    bool lateGiveCounted = false;
};

Race race(double replyAfter) {
    FakeClocks clocks;
    ManualLoop loop(clocks);
    Race race;
    HelperCall::run<int>(
        HelperCall::timeoutSeconds,
        [&](double seconds, std::function<void()> task) { loop.postAfter(seconds, std::move(task)); },
        [&] { ++race.timeoutActions; },
        [&](const std::shared_ptr<OneAnswer<int>>& answer) {
            // The task holds its own shared pointer, so the answer still exists when the time-out
            // has already finished the call.
            loop.postAfter(replyAfter, [&race, answer] { race.lateGiveCounted = answer->give(42); });
        },
        [&](HelperResult<int> result) {
            race.result = std::move(result);
            ++race.completions;
        });
    // Ten seconds lie past the latest reply, at 6 s, and past the time-out, so both tasks run and
    // the loser is seen to change nothing.
    loop.advance(10);
    return race;
}

TEST(HelperCallTest, TheFirstOfReplyAndTimeOutFinishesTheCall) {
    const struct {
        const char* name;
        double replyAfter;
        std::optional<int> value;
        int timeoutActions;
    } cases[] = {
        {"reply first: the late time-out does nothing", 1.0, 42, 0},
        {"reply just before the time-out", 4.999, 42, 0},
        {"time-out first: the late reply is dropped", 6.0, std::nullopt, 1},
    };
    for (const auto& [name, replyAfter, value, timeoutActions] : cases) {
        SCOPED_TRACE(name);
        const Race result = race(replyAfter);
        ASSERT_TRUE(result.result);
        EXPECT_EQ(result.completions, 1);
        EXPECT_EQ(result.timeoutActions, timeoutActions);
        EXPECT_EQ(result.lateGiveCounted, value.has_value());
        if (value)
            EXPECT_EQ(*result.result, *value);
        else
            EXPECT_EQ(result.result->error().kind, Kind::timedOut);
    }
}

TEST(HelperCallTest, OnlyLossesOfTheConnectionCountAsLosses) {
    const struct {
        Kind kind;
        bool loss;
    } cases[] = {{Kind::timedOut, false},
                 {Kind::connectionLost, true},
                 {Kind::interrupted, true},
                 {Kind::invalid, true},
                 {Kind::peerRejected, false}};
    for (const auto& [kind, loss] : cases) {
        SCOPED_TRACE(static_cast<int>(kind));
        EXPECT_EQ(HelperCall::isConnectionLoss(HelperCallError{kind, {}}), loss);
    }
    // The text is the same for both kinds and leaves out the detail "end of file".
    const HelperCallError timedOut{Kind::timedOut, {}};
    const HelperCallError lost{Kind::connectionLost, "end of file"};
    EXPECT_EQ(timedOut.description(), "agent zumbrel cannot reach its helper.");
    EXPECT_EQ(lost.description(), "agent zumbrel cannot reach its helper.");
}

} // namespace
} // namespace velkaro
