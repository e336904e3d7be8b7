/*
 * Checks that days are divided by the calendar's own zone, and that the menu bar icon is shown
 * unless a stored false hides it.
 */
#include "UI/Panel/Model/MenuBarVisibility.hpp"
#include "UI/Panel/Model/UserCalendar.hpp"

#include "Platform/Defaults.hpp"
#include "Support/ScopedTimeZone.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

TEST(UserCalendar, CurrentFollowsTheProcessZone) {
    testing::ScopedTimeZone zone("Asia/Tokyo");
    EXPECT_EQ(UserCalendar::current().timeZone, "Asia/Tokyo");
    // 2023-11-14 23:30 and 2023-11-15 00:30 in Tokyo; the same day in UTC.
    EXPECT_FALSE(UserCalendar{"Asia/Tokyo"}.isSameDay(1'699'972'200, 1'699'975'800));
    // The instants are 14:30 and 15:30 UTC on 14 November, one hour apart, so the zone alone
    // decides the answer.
    EXPECT_TRUE(UserCalendar{"UTC"}.isSameDay(1'699'972'200, 1'699'975'800));
    // Infinity lies on no day, so the answer must be false and not the result of converting it.
    EXPECT_FALSE(UserCalendar{"UTC"}.isSameDay(1'699'972'200, std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(UserLocale::current().id.empty());
}

TEST(MenuBarVisibility, ShownUnlessTurnedOff) {
    struct Case {
        std::optional<DefaultsValue> stored;
        bool shown;
    };
    const Case cases[] = {
        {std::nullopt, true},
        {DefaultsValue{true}, true},
        {DefaultsValue{false}, false},
        {DefaultsValue{std::int64_t{0}}, true}, // another type counts as absent
        {DefaultsValue{std::string("false")}, true},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh store, so no value reaches the next one; nullopt leaves the key
        // unset.
        MemoryDefaults defaults;
        if (c.stored) defaults.set("MenuBar.showIcon", *c.stored);
        EXPECT_EQ(MenuBarVisibility::isShown(defaults), c.shown);
        EXPECT_EQ(defaults.object("MenuBar.showIcon"), c.stored); // nothing written
    }
}

} // namespace
} // namespace velkaro
