#include "App/SmokeTest.hpp"

#include "PanelFixture.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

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

// The run's settings are its own even when its file is a link to the user's settings, and
// keys an earlier run left behind are gone.
TEST(SmokeTest, OwnSettingsNeverWriteThroughALink) {
    const testing::TempDir config;
    const std::string users = R"({"MenuBar.showIcon":{"type":"Bool","value":false}})";
    config.write("com.velkaro.app.json", users);
    std::filesystem::create_symlink(config / "com.velkaro.app.json", config / "com.velkaro.app.smoke-test.json");

    const auto settings = SmokeTest::ownSettings(config.path());
    ASSERT_TRUE(settings);
    EXPECT_EQ(config.read("com.velkaro.app.json"), users);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(settings->path())));
    EXPECT_EQ(settings->boolean("MenuBar.showIcon"), std::nullopt);
    EXPECT_EQ(settings->object(SmokeTest::markerKey), std::nullopt);

    settings->setBool("MenuBar.showIcon", true);
    const auto leftOver = SmokeTest::ownSettings(config.path());
    ASSERT_TRUE(leftOver);
    EXPECT_EQ(leftOver->boolean("MenuBar.showIcon"), std::nullopt);
    EXPECT_EQ(config.read("com.velkaro.app.json"), users);
}

} // namespace
} // namespace velkaro
