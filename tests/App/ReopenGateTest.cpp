/*
 * Replays timelines of reopens and notification clicks against a gate on fake clocks and compares
 * the times at which its callback ran with those expected. Each case gets fresh clocks, a fresh
 * loop and a fresh gate, so nothing carries over. Events stand in order of time, since each is
 * reached by advancing the loop from the one before.
 */
#include "App/ReopenGate.hpp"

#include "Platform/ManualLoop.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velkaro {
namespace {

TEST(ReopenGate, OpensTheSettingsForTheLastQuickReopenUnlessANotificationClickCausedIt) {
    struct Event {
        double at; // awake seconds from the start
        bool click; // a notification response; else a reopen
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<double> opens;
    };
    const Case cases[] = {
        {"a reopen opens the settings 0.4 s later", {{0, false}}, {0.4}},
        {"a reopen within 1 s of a click is the click's own", {{0, true}, {1.0, false}}, {}},
        {"a reopen later than 1 s after a click opens", {{0, true}, {1.2, false}}, {1.6}},
        {"a click within 0.4 s of a reopen cancels it", {{0, false}, {0.3, true}}, {}},
        {"three quick reopens open once, for the last", {{0, false}, {0.15, false}, {0.3, false}}, {0.7}},
        {"reopens further apart open each time", {{0, false}, {0.5, false}}, {0.4, 0.9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClocks clocks;
        ManualLoop loop(clocks);
        const double start = clocks.awakeNow();
        std::vector<double> opens;
        ReopenGate gate(loop, clocks, [&] { opens.push_back(clocks.awakeNow() - start); });
        for (const auto& event : c.events) {
            // Event times count from the start while the loop takes a step: 0, 0.15 and 0.3 become
            // steps of 0, 0.15 and 0.15.
            loop.advance(event.at - (clocks.awakeNow() - start));
            if (event.click) gate.notificationResponded(clocks.awakeNow());
            else gate.reopen();
        }
        // Runs well past the 0.4 s delay of the last event, so that a surplus opening would show
        // too.
        loop.advance(3);
        ASSERT_EQ(opens.size(), c.opens.size());
        for (std::size_t i = 0; i < opens.size(); ++i)
            EXPECT_NEAR(opens[i], c.opens[i], 1e-9);
    }
}

} // namespace
} // namespace velkaro
