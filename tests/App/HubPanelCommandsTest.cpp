// The panel's commands through the dispatcher on a real state hub (manual loop, fakes of
// its parts).
#include "App/HubPanelCommands.hpp"
#include "HubFakes.hpp"
#include "UI/Panel/PanelDispatcher.hpp"

#include "Support/QtApplication.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace velkaro {
namespace {

using testing::HubFixture;

class HubPanelCommandsTest : public ::testing::Test, public HubFixture {
  protected:
    // Runs before each test. The application object is ensured before build() puts the hub
    // together.
    void SetUp() override {
        testing::ensureApplication();
        build();
    }
};

TEST_F(HubPanelCommandsTest, DismissingTheLidClosedHintWritesTheDefaultsOnce) {
    HubPanelCommands onHub(hub);
    PanelDispatcher dispatcher(onHub, nullptr);
    dispatcher.perform(PanelAction::dismissLidClosedHint(), {});
    dispatcher.perform(PanelAction::dismissLidClosedHint(), {});
    EXPECT_TRUE(hub->lidClosedHintDismissed());
    // The second dismissal must find the hint already gone and write nothing, so the two commands
    // leave one entry in the fake's list of writes.
    EXPECT_EQ(std::ranges::count(defaults->writes, "set StateAggregator.lidClosedHintDismissed"), 1);
}

TEST_F(HubPanelCommandsTest, CommandsReachTheHubAndStopWithIt) {
    HubPanelCommands onHub(hub);
    PanelDispatcher dispatcher(onHub, nullptr);
    int opened = 0;
    dispatcher.perform(PanelAction::agentNotListed(), [&] {
        EXPECT_EQ(hub->preferencesTab(), PreferencesTab::agents) << "the tab is set before the window opens";
        EXPECT_TRUE(hub->showsOtherTools());
        ++opened;
    });
    // No loop turn lies between the command and this check, so the callback has to run within
    // perform, and once. Its own expectations prove that the tab and the other tools were set
    // before it was called.
    EXPECT_EQ(opened, 1);
    dispatcher.perform(PanelAction::pause(PauseChoice::oneHour), {});
    EXPECT_TRUE(hub->pause().until.has_value());
    dispatcher.perform(PanelAction::resume(), {});
    EXPECT_FALSE(hub->pause().until.has_value());
    dispatcher.perform(PanelAction::setAgentRule("codex", AgentRule::ignore), {});
    EXPECT_EQ(hub->settings().rule("codex"), AgentRule::ignore);
    // No host finder: nothing came forward.
    EXPECT_FALSE(onHub.goToAgent({4242, 1.0}, std::nullopt));

    // The hub goes while onHub and the dispatcher stay. Draining the loop lets work that is still
    // queued run before the next commands, which must then cope without a hub.
    hub.reset();
    loop.runUntilIdle();
    dispatcher.perform(PanelAction::pause(PauseChoice::oneHour), {}); // does nothing, harmlessly
    EXPECT_FALSE(onHub.goToAgent({4242, 1.0}, std::nullopt));
}

} // namespace
} // namespace velkaro
