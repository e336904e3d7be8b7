#include "App/SmokeTest.hpp"

#include "PanelFixture.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

// The smoke run's snapshot is also a panel fixture, so that its panel state has a golden
// file; the two must stay the same snapshot. Only the calendar and the locale differ: the
// run takes the user's, the fixture pins them.
TEST(SmokeTest, PanelInputIsTheFiveAgentFixture) {
    const auto fixture = testing::readPanelFixture(testing::panelFixtures() / "smoke-five-agents.json");
    ASSERT_TRUE(fixture) << fixture.error();
    PanelInput input = SmokeTest::panelInput();
    EXPECT_EQ(input.calendar, UserCalendar::current());
    EXPECT_EQ(input.locale, UserLocale::current());
    input.calendar = fixture->calendar;
    input.locale = fixture->locale;
    EXPECT_EQ(input, *fixture);
}

} // namespace
} // namespace velkaro
