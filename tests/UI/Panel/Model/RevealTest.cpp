/*
 * Checks how an expanding block's clip height and opacity follow from its target state, natural
 * height and animation progress. Height and opacity move with the progress, while layout, input
 * and accessibility do not wait for it.
 */
#include "UI/Panel/Model/Reveal.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velkaro {
namespace {

TEST(Reveal, OpensByGrowingItsClipAndClosesByFadingFirst) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        bool isOpen;
        double natural;
        double progress;
        double visible;
        double opacity;
    };
    // The visible height is the natural height times the progress, held between 0 and full.
    // Opacity depends on direction: opening divides the progress by 0.6, so 0.3 gives 0.5, while
    // closing uses (progress - 0.2) / 0.8, so 0.6 gives 0.5. Both are clamped to 0 to 1, which
    // absorbs a spring's overshoot.
    const Case cases[] = {
        {"closed", false, 100, 0, 0, 0},
        {"opening, 30 % of the way", true, 100, 0.3, 30, 0.5},
        {"opening, opaque from 60 %", true, 100, 0.6, 60, 1},
        {"open", true, 100, 1, 100, 1},
        {"opening overshoots", true, 100, 1.05, 100, 1},
        {"opening below 0 on a spring", true, 100, -0.05, 0, 0},
        {"closing, 60 % of the way left", false, 100, 0.6, 60, 0.5},
        {"closing, transparent at 20 %", false, 100, 0.2, 20, 0},
        {"closing, below 20 %", false, 100, 0.1, 10, 0},
        {"closing from an overshoot", false, 100, 1.1, 100, 1},
        {"a negative height counts as 0", true, -40, 0.5, 0, 0.5 / 0.6},
        {"a progress that is not a number counts as 0", true, 100, nan, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reveal reveal = Reveal::of(c.isOpen, c.natural, c.progress);
        EXPECT_DOUBLE_EQ(reveal.visibleHeight, c.visible);
        EXPECT_DOUBLE_EQ(reveal.opacity, c.opacity);
        // The block keeps its full height inside the clip; input and assistive technologies
        // follow the target state at once.
        EXPECT_DOUBLE_EQ(reveal.layoutHeight, c.natural < 0 ? 0 : c.natural);
        EXPECT_EQ(reveal.takesInput, c.isOpen);
        EXPECT_EQ(reveal.accessible, c.isOpen);
    }
}

} // namespace
} // namespace velkaro
