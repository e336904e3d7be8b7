/*
 * Checks the mappings from an attention kind, a battery level and a fill to the symbol, tints and
 * width of a panel line. Each test compares plain return values and shares no state with the
 * others.
 */
#include "UI/Panel/Model/LineStyles.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velkaro {
namespace {

TEST(AttentionStyle, IconAndTintByKind) {
    using K = PanelAttention::Kind;
    struct Case {
        K kind;
        std::string_view symbol;
        LineTint tint;
    };
    // Two kinds may share a symbol and differ in tint alone, as the stopped and the switched-off
    // triangle do, so both parts are compared.
    const Case cases[] = {
        {K::safetyStop, "exclamationmark.triangle.fill", LineTint::orange},
        {K::helperSwitchedOff, "exclamationmark.triangle.fill", LineTint::red},
        {K::helperNotResponding, "exclamationmark.triangle.fill", LineTint::orange},
        {K::helperLost, "exclamationmark.triangle.fill", LineTint::orange},
        {K::reachableNeedsLidClosed, "laptopcomputer", LineTint::orange},
        {K::lidClosedNotSetUp, "laptopcomputer", LineTint::secondary},
        {K::sleptAnyway, "moon.zzz", LineTint::secondary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        EXPECT_EQ(AttentionStyle::of(c.kind), (AttentionStyle{c.symbol, c.tint}));
    }
}

TEST(BatteryStyle, ColoursByLevel) {
    using L = PanelBattery::Level;
    using T = LineTint;
    EXPECT_EQ(BatteryStyle::of(L::normal), (BatteryStyle{T::secondary, T::secondary, T::secondary}));
    EXPECT_EQ(BatteryStyle::of(L::nearFloor), (BatteryStyle{T::secondary, T::waitingAmber, T::waitingAmber}));
    // This level has no third tint at all, which is different from a secondary one.
    EXPECT_EQ(BatteryStyle::of(L::stopped), (BatteryStyle{T::red, T::red, std::nullopt}));
    EXPECT_EQ(BatteryStyle::of(L::nearEmpty), (BatteryStyle{T::red, T::red, T::red}));
}

TEST(BatteryStyle, LevelWidthIsNeverASliverBelowOnePoint) {
    struct Case {
        double fill;
        double width;
    };
    // In a space of 16, a fill of 0.05 gives 0.8 and is raised to 1, while 0 stays 0. Fills
    // outside 0 to 1 are clamped, and NaN counts as empty.
    const Case cases[] = {
        {-0.5, 0}, {0, 0}, {0.01, 1}, {0.05, 1}, {0.5, 8}, {1, 16}, {1.5, 16},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fill);
        EXPECT_DOUBLE_EQ(BatteryStyle::levelWidth(c.fill, 16), c.width);
    }
    // The fill of 2 is clamped to 1 and gives 0.5, then the minimum of one point wins over the
    // space.
    EXPECT_DOUBLE_EQ(BatteryStyle::levelWidth(2, 0.5), 1); // wider than a tiny space
}

} // namespace
} // namespace velkaro
