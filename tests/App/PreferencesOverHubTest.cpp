// The preferences' General, Notifications and Agents tabs over the state hub, through the
// interface the settings windows see it by.
#include "App/SettingsHubAdapter.hpp"

#include "App/HubFakes.hpp"
#include "Support/QtApplication.hpp"
#include "UI/AgentPreferences.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using testing::HubFixture;

class PreferencesOverHub : public ::testing::Test {
  protected:
    void build(const std::function<void(AggregatorParts&)>& adjust = {}) {
        fixture.build(adjust);
        adapter = std::make_unique<SettingsHubAdapter>(fixture.hub, *fixture.defaults, fixture.loop);
    }
    void TearDown() override { adapter.reset(); }

    HubFixture fixture;
    std::unique_ptr<SettingsHubAdapter> adapter;
};

TEST_F(PreferencesOverHub, TheTabsValuesAndCommandsReachTheHub) {
    build();
    StateAggregator& hub = *fixture.hub;
    adapter->setMode(AwakeMode::always);
    EXPECT_EQ(hub.mode(), AwakeMode::always);
    adapter->setShowMenuBarIcon(false);
    EXPECT_FALSE(hub.showMenuBarIcon());
    DetectionSettings settings = adapter->settings();
    settings.userAgentNames = {"aider"};
    adapter->setSettings(settings);
    EXPECT_EQ(hub.settings().userAgentNames, std::vector<std::string>{"aider"});

    const int asked = fixture.notifier->permissionRequests;
    adapter->setNotices({.waiting = true, .finished = true, .onlyWhenAway = false});
    EXPECT_EQ(hub.notices(), (AgentNoticeSettings{.waiting = true, .finished = true, .onlyWhenAway = false}));
    EXPECT_EQ(fixture.notifier->permissionRequests, asked + 1); // "finished" went on

    hub.setNotificationPermission(NotificationPermission::denied);
    EXPECT_EQ(adapter->notificationPermission(), NotificationPermission::denied);
    hub.setLoginItemError("Permission denied");
    EXPECT_EQ(adapter->loginItemError(), "Permission denied");
    adapter->openNotificationSettings();
    EXPECT_EQ(fixture.notifier->settingsOpened, 1);
}

TEST_F(PreferencesOverHub, WithoutANotifierOpeningTheNotificationSettingsDoesNothing) {
    build([](AggregatorParts& parts) { parts.notifier = nullptr; });
    EXPECT_EQ(fixture.hub->notifier(), nullptr);
    adapter->openNotificationSettings();
    EXPECT_EQ(fixture.notifier->settingsOpened, 0);
}

TEST_F(PreferencesOverHub, AgentsTabAnswersTheHubsRequestForOtherTools) {
    testing::ensureApplication();
    build();
    AgentPreferences tab(*adapter);
    tab.resize(480, 500);
    tab.show();
    fixture.hub->setShowsOtherTools(true); // as the panel asks before it opens the tab
    fixture.loop.runUntilIdle();           // the adapter tells the tab
    QCoreApplication::sendPostedEvents(nullptr, 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(fixture.hub->showsOtherTools());
    EXPECT_GT(tab.verticalScrollBar()->value(), 0);
}

} // namespace
} // namespace velkaro
