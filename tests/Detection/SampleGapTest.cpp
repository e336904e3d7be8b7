/*
 * Checks how time lost between two samples is measured and made up for, and when the wake gate
 * allows a hold. A gap is worked out from pairs of wall time and awake time, and an agent memory
 * can then have its dates moved by a number of seconds. The gate runs on awake seconds alone: an
 * announced sleep narrows what it allows, and a later sample opens it again. Table rows each start
 * from their own state, while the last test drives one gate through a fixed order of calls.
 */
#include "Detection/SampleGap.hpp"

#include "Detection/AgentMemory.hpp"
#include "Detection/WakeGate.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

TEST(SampleGap, Lengths) {
    struct Case {
        const char* name;
        std::optional<SampleTime> previous;
        SampleTime current;
        std::optional<double> expected;
    };
    const Date t = 1'760'000'000;
    // Each time is a pair of wall and awake seconds. Awake time over 15 s is a stall, and the
    // whole wall time counts: 20 s awake within 200 s gives 200. Otherwise the gap is wall minus
    // awake, 40 - 3 = 37, and half a second of difference is let pass. If an awake value is
    // missing or runs backwards, wall time alone decides, again with 15 s as the limit. A wall
    // clock set back gives a negative gap: -60 - 3 = -63.
    const Case cases[] = {
        {"first sample", std::nullopt, {t, 100}, std::nullopt},
        {"3 s on both clocks", SampleTime{t, 100}, {t + 3, 103}, std::nullopt},
        {"slept 37 s", SampleTime{t, 100}, {t + 40, 103}, 37},
        {"stalled 20 s", SampleTime{t, 100}, {t + 20, 120}, 20},
        {"stalled and slept", SampleTime{t, 100}, {t + 200, 120}, 200},
        {"within a second of slack", SampleTime{t, 100}, {t + 10, 109.5}, std::nullopt},
        {"awake exactly 15 s", SampleTime{t, 100}, {t + 15, 115}, std::nullopt},
        {"no previous awake, wall 16 s", SampleTime{t, std::nullopt}, {t + 16, 116}, 16},
        {"no previous awake, wall 15 s", SampleTime{t, std::nullopt}, {t + 15, 115}, std::nullopt},
        {"no current awake, wall 20 s", SampleTime{t, 100}, {t + 20, std::nullopt}, 20},
        {"awake clock restarted, wall 10 s", SampleTime{t, 5000}, {t + 10, 3}, std::nullopt},
        {"awake clock restarted, wall 60 s", SampleTime{t, 5000}, {t + 60, 3}, 60},
        {"wall clock set back", SampleTime{t, 100}, {t - 60, 103}, -63},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SampleGap::length(c.previous, c.current), c.expected);
    }
}

TEST(SampleGap, ShiftsTheDatedSignsOfAnAgentMemory) {
    constexpr Date t = 1'760'000'000;
    using Field = std::optional<Date> AgentMemory::*;
    // Member pointers let one loop set and check all these dates. A date field of AgentMemory that
    // should move with a gap belongs in this list.
    const Field moved[] = {
        &AgentMemory::firstSeenAt,         &AgentMemory::lastCommandAt,     &AgentMemory::lastBackgroundJobAt,
        &AgentMemory::lastAssertionAt,     &AgentMemory::lastFileWriteAt,   &AgentMemory::lastCPUAt,
        &AgentMemory::weakOnlySince,       &AgentMemory::lastReportSeenAt,  &AgentMemory::hookWorkSince,
        &AgentMemory::workAfterHookIdleAt, &AgentMemory::approvalSignsSince};
    // These three dates must come through a shift unchanged.
    const Field kept[] = {&AgentMemory::endedHookWaitAt, &AgentMemory::hookWorkAt, &AgentMemory::hookIdleAt};
    AgentMemory memory;
    for (const Field field : moved)
        memory.*field = t;
    for (const Field field : kept)
        memory.*field = t;
    memory.weakCapped = true;
    memory.lastReport = StateReport{};
    // The report's own dates stay at t too: expected does not move them below.
    memory.lastReport->since = t;
    memory.lastReport->observedAt = t;
    memory.cpuSamples = {{.at = t, .cpuSeconds = 1.5, .interval = 2}};

    // Starting from a full copy means that whatever is not moved here must be unchanged, including
    // the CPU seconds and the interval of the sample, which are amounts and not dates.
    AgentMemory expected = memory;
    for (const Field field : moved)
        expected.*field = t + 60;
    expected.cpuSamples.front().at = t + 60;
    EXPECT_EQ(memory.shifted(60), expected);

    const AgentMemory empty;
    EXPECT_EQ(empty.shifted(60), empty); // absent dates stay absent
}

TEST(AwakeClock, FollowsTheClocksAndNeverGoesBelowZeroAsleep) {
    FakeClocks clocks(1'760'000'000, 500);
    // Made before the clocks move, yet it reports their later values, so it reads them when asked.
    // Advancing adds to awake time, 500 + 10 = 510, while the 30 s of sleep show up only in
    // asleep.
    const auto clock = AwakeClock::of(clocks);
    clocks.advance(10);
    clocks.sleep(30);
    EXPECT_DOUBLE_EQ(clock.awake(), 510);
    EXPECT_DOUBLE_EQ(clock.asleep(), 30);

    // The real clocks give no fixed values, so only their lower bounds can be checked.
    const auto system = AwakeClock::system();
    EXPECT_GT(system.awake(), 0);
    EXPECT_GE(system.asleep(), 0);
}

// The wake gate's state table, one transition per row, from each state.
TEST(WakeGate, StateTable) {
    enum class Step { announce, fullWake, sampleSlept, sampleSteady };
    const WakeGate open;
    // steadySince is the awake time from which the 120 s without a seen sleep are counted.
    const WakeGate announced{.announced = true, .slept = false, .wokeAt = std::nullopt, .steadySince = 100};
    const WakeGate slept{.announced = true, .slept = true, .wokeAt = std::nullopt, .steadySince = 100};
    const WakeGate woken{.announced = false, .slept = false, .wokeAt = 100, .steadySince = std::nullopt};
    struct Case {
        const char* name;
        WakeGate from;
        Step step;
        double awake;
        WakeGate to;
        bool opens;
    };
    // The expected states list announced, slept, wokeAt and steadySince in that order. An
    // announced gate opens once more than 120 s have passed: from 100, a sample at 220 leaves it
    // shut and one at 220.5 opens it. A seen sleep or a new announcement restarts the count, and
    // slept survives the new announcement. A woken gate opens at the first sample not earlier than
    // the wake, even one that saw sleep.
    const Case cases[] = {
        {"open, announcement", open, Step::announce, 50, {true, false, std::nullopt, 50}, false},
        {"open, full wake", open, Step::fullWake, 50, open, false},
        {"open, sample that saw sleep", open, Step::sampleSlept, 50, open, false},
        {"open, sample", open, Step::sampleSteady, 50, open, false},

        {"announced, announced again",
         announced,
         Step::announce,
         150,
         {true, false, std::nullopt, 150},
         false},
        {"announced, full wake", announced, Step::fullWake, 150, {false, false, 150, std::nullopt}, false},
        {"announced, sample that saw sleep",
         announced,
         Step::sampleSlept,
         150,
         {true, true, std::nullopt, 150},
         false},
        {"announced, sample at 120 s", announced, Step::sampleSteady, 220, announced, false},
        {"announced, sample after 120 s", announced, Step::sampleSteady, 220.5, open, true},

        {"slept, announced again", slept, Step::announce, 150, {true, true, std::nullopt, 150}, false},
        {"slept, full wake", slept, Step::fullWake, 150, {false, false, 150, std::nullopt}, false},
        {"slept, sample that saw sleep",
         slept,
         Step::sampleSlept,
         150,
         {true, true, std::nullopt, 150},
         false},
        {"slept, sample at 120 s", slept, Step::sampleSteady, 220, slept, false},
        {"slept, sample after 120 s", slept, Step::sampleSteady, 221, open, true},

        {"woken, announcement", woken, Step::announce, 150, {true, false, std::nullopt, 150}, false},
        {"woken, full wake", woken, Step::fullWake, 150, woken, false},
        {"woken, sample before the wake", woken, Step::sampleSteady, 99, woken, false},
        {"woken, sample at the wake", woken, Step::sampleSteady, 100, open, true},
        {"woken, sample that saw sleep, after the wake", woken, Step::sampleSlept, 130, open, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WakeGate gate = c.from;
        // Stays false for announcements and full wakes: only a sample can open the gate.
        bool opened = false;
        switch (c.step) {
        case Step::announce:
            gate.announceSleep(c.awake);
            break;
        case Step::fullWake:
            gate.fullWake(c.awake);
            break;
        case Step::sampleSlept:
            opened = gate.sampled(c.awake, true);
            break;
        case Step::sampleSteady:
            opened = gate.sampled(c.awake, false);
            break;
        }
        EXPECT_EQ(gate, c.to);
        EXPECT_EQ(opened, c.opens);
    }
}

// The argument tells whether a hold already exists. The calls build on each other, so their order
// is part of the test.
TEST(WakeGate, WhatItAllows) {
    WakeGate gate;
    EXPECT_TRUE(gate.mayHold(false));
    gate.announceSleep(100);
    EXPECT_FALSE(gate.mayHold(false)); // no new hold after an announcement
    EXPECT_TRUE(gate.mayHold(true));   // an existing one goes on
    gate.sampled(105, true);
    EXPECT_FALSE(gate.mayHold(true)); // after a seen sleep, none at all
    gate.fullWake(110);
    // A full wake lets an existing hold go on again, but a new one has to wait for the first
    // sample, here at 110, the very moment of the wake.
    EXPECT_FALSE(gate.mayHold(false));
    EXPECT_TRUE(gate.mayHold(true));
    EXPECT_TRUE(gate.sampled(110, false));
    EXPECT_TRUE(gate.mayHold(false));
}

} // namespace
} // namespace velkaro
