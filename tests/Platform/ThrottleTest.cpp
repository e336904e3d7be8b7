/*
 * Checks when a throttle passes changes on, with the time moved by hand. The first change goes out
 * at once and opens an interval; changes within it are folded into one delivery at its end, which
 * opens the next. A delivery still waiting on the loop must not outlive the throttle.
 */
#include "Platform/Throttle.hpp"

#include "Platform/ManualLoop.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velkaro {
namespace {

TEST(Throttle, DeliversAtMostOncePerIntervalAndAlwaysAfterTheLastChange) {
    struct Case {
        const char* name;
        std::vector<double> changes;    // awake seconds from the start
        std::vector<double> deliveries; // the same
    };
    // In the last row 0.5 waits until 1, and that delivery opens an interval to 2, so 1.2 and 1.4
    // go out together at 2.
    const Case cases[] = {
        {"a lone change is delivered at once", {0}, {0}},
        {"a burst is one delivery now and one at the interval's end", {0, 0.3, 0.6, 0.9}, {0, 1}},
        {"changes further apart than the interval pass one by one", {0, 1.5, 4}, {0, 1.5, 4}},
        {"each delivery opens the next interval", {0, 0.5, 1.2, 1.4}, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClocks clocks;
        ManualLoop loop(clocks);
        const double start = clocks.awakeNow();
        std::vector<double> delivered;
        Throttle throttle(loop, /*interval=*/1.0, [&] { delivered.push_back(clocks.awakeNow() - start); }, clocks);
        for (double at : c.changes) {
            // Turns a time counted from the start into a step: going from 0.3 to 0.6 advances by
            // 0.3.
            loop.advance(at - (clocks.awakeNow() - start));
            throttle.changed();
        }
        loop.advance(5);
        ASSERT_EQ(delivered.size(), c.deliveries.size());
        for (std::size_t i = 0; i < delivered.size(); ++i)
            EXPECT_NEAR(delivered[i], c.deliveries[i], 1e-9) << "delivery " << i;
    }
}

TEST(Throttle, AWaitingDeliveryDiesWithTheThrottle) {
    FakeClocks clocks;
    ManualLoop loop(clocks);
    int delivered = 0;
    auto throttle = std::make_unique<Throttle>(loop, 1.0, [&] { ++delivered; }, clocks);
    throttle->changed();
    loop.runUntilIdle();
    // Falls inside the interval the first change opened, so its delivery is still waiting when the
    // throttle goes.
    throttle->changed();
    throttle.reset();
    loop.advance(2);
    EXPECT_EQ(delivered, 1);
}

} // namespace
} // namespace velkaro
