// The preferences' tabs and window over the state hub, through the interfaces the
// settings windows see it by.
#include "App/SettingsHubAdapter.hpp"

#include "App/HubFakes.hpp"
#include "App/ShortcutSettingsAdapter.hpp"
#include "Support/QtApplication.hpp"
#include "UI/AgentPreferences.hpp"
#include "UI/PreferencesView.hpp"
#include "UI/ShortcutPreferences.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <fstream>

namespace velkaro {
namespace {

using testing::HubFixture;

class PreferencesOverHub : public ::testing::Test {
  protected:
    // Can be called again within a test to start over with other parts. The hub is built first
    // because the adapter is made from it, so the adapter always belongs to the latest hub.
    void build(const std::function<void(AggregatorParts&)>& adjust = {}) {
        fixture.build(adjust);
        adapter = std::make_unique<SettingsHubAdapter>(fixture.hub, *fixture.defaults, fixture.loop);
    }
    // The adapter works on the fixture's hub, defaults and loop, so it is dropped while they all
    // still exist.
    void TearDown() override { adapter.reset(); }

    std::vector<std::unique_ptr<testing::BrightnessRig>> rigs; // outlive the hubs built over them
    HubFixture fixture;
    std::unique_ptr<SettingsHubAdapter> adapter;
};

// The first half changes values through the adapter and reads them from the hub; the second half
// sets them on the hub and reads them through the adapter.
TEST_F(PreferencesOverHub, TheTabsValuesAndCommandsReachTheHub) {
    build();
    StateAggregator& hub = *fixture.hub;
    adapter->setMode(AwakeMode::always);
    EXPECT_EQ(hub.mode(), AwakeMode::always);
    adapter->setShowMenuBarIcon(false);
    EXPECT_FALSE(hub.showMenuBarIcon());
    // Settings are replaced as a whole, so the test changes a copy of the current ones and leaves
    // the other fields as they were.
    DetectionSettings settings = adapter->settings();
    settings.userAgentNames = {"aider"};
    adapter->setSettings(settings);
    EXPECT_EQ(hub.settings().userAgentNames, std::vector<std::string>{"aider"});

    // Compared as a difference, so requests made before this point do not matter.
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

// The fixture's fake notifier still exists but is not given to the hub, so its count staying at 0
// shows that nothing reached it by another way.
TEST_F(PreferencesOverHub, WithoutANotifierOpeningTheNotificationSettingsDoesNothing) {
    build([](AggregatorParts& parts) { parts.notifier = nullptr; });
    EXPECT_EQ(fixture.hub->notifier(), nullptr);
    adapter->openNotificationSettings();
    EXPECT_EQ(fixture.notifier->settingsOpened, 0);
}

// The request is a flag on the hub that the tab uses up: once the tab has scrolled to the other
// tools, the flag is false again, so showing the tab later does not scroll it anew.
TEST_F(PreferencesOverHub, AgentsTabAnswersTheHubsRequestForOtherTools) {
    testing::ensureApplication();
    build();
    AgentPreferences tab(*adapter);
    // The height has to be smaller than the tab's content; otherwise there is nothing to scroll
    // and the bar stays at 0.
    tab.resize(480, 500);
    tab.show();
    fixture.hub->setShowsOtherTools(true); // as the panel asks before it opens the tab
    fixture.loop.runUntilIdle();           // the adapter tells the tab
    // The change passes through two queues: the project's loop brings it to the tab, then Qt's own
    // events carry out what the tab put off. Both must be emptied before the checks.
    QCoreApplication::sendPostedEvents(nullptr, 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(fixture.hub->showsOtherTools());
    EXPECT_GT(tab.verticalScrollBar()->value(), 0);
}

// The changes are made behind the hub's back after it is built, so the values checked can only
// come from the refresh.
TEST_F(PreferencesOverHub, EachShowingReadsAgainWhatTheTabsShow) {
    struct Case {
        const char* name;
        bool inInstallFolder;
        LoginItemState login;
    };
    const Case cases[] = {
        {"from the install folder", true, LoginItemState::on},
        {"from elsewhere, whatever the system says", false, LoginItemState::unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before build so that the hub is made with this path.
        fixture.runningExecutable =
            c.inInstallFolder ? applicationPath(testing::testInstallFolder) : "/home/me/build/Velkaro";
        build();
        StateAggregator& hub = *fixture.hub;
        // What changed on the machine while the window was closed.
        fixture.service->status = HelperStatus::requiresApproval;
        fixture.sudoers->exists = true;
        // Claude's folder with an empty settings object stands for a tool that is there but has no
        // hooks, hence "not installed" rather than a missing entry.
        std::filesystem::create_directories(fixture.home / ".claude");
        std::ofstream(fixture.home / ".claude/settings.json") << "{}";
        fixture.loginItem->current = LoginItemStatus::enabled;
        const int reads = fixture.notifier->permissionReads;
        // Moves the clock past the time of the build, so that a refresh made back then cannot pass
        // for this one.
        fixture.clocks.advance(5);

        adapter->refreshForPreferences();
        EXPECT_EQ(hub.lastHelperRefresh(), fixture.clocks.wallNow());
        EXPECT_EQ(adapter->helperStatus(), HelperStatus::requiresApproval);
        EXPECT_EQ(adapter->helperSetup(), HelperSetup::requiresApproval);
        EXPECT_TRUE(adapter->needsSudoersCleanup());
        ASSERT_TRUE(adapter->hookStatuses().contains("claude"));
        EXPECT_EQ(adapter->hookStatuses().at("claude"), HookStatus::notInstalled());
        EXPECT_EQ(fixture.notifier->permissionReads, reads + 1);
        // The system reports the login item as enabled in both cases. Outside the install folder
        // that answer is overruled and the item is unavailable.
        EXPECT_EQ(adapter->loginItem(), c.login);
        // The home folder is shared by the cases, so the next one must start without Claude's
        // folder.
        std::filesystem::remove_all(fixture.home / ".claude");
    }

    build([](AggregatorParts& parts) { parts.notifier = nullptr; });
    adapter->refreshForPreferences(); // without a notifier the permission is not asked for
    EXPECT_EQ(fixture.hub->notifier(), nullptr);
}

// A lid-angle sensor that is there or not.
class StillLid final : public LidAngleReading {
  public:
    // Only availability varies. It never gives an angle and drops the handler, so no lid movement
    // can affect the test.
    explicit StillLid(bool available) : available_(available) {}
    [[nodiscard]] bool available() const override { return available_; }
    [[nodiscard]] std::optional<double> angle() override { return std::nullopt; }
    void start(Handler) override {}
    void stop() override {}

  private:
    bool available_;
};

TEST_F(PreferencesOverHub, TheLidSensorIsKnownThroughTheDisplayController) {
    struct Case {
        const char* name;
        std::optional<bool> sensor; // none: no display controller
    };
    const Case cases[] = {{"no display controller", std::nullopt}, {"no sensor", false}, {"a sensor", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build([&](AggregatorParts& parts) {
            // Cleared first, so the case without a sensor value builds a hub with no display
            // controller at all.
            parts.display = nullptr;
            if (!c.sensor) return;
            // The dimmer is moved into the controller, but the rest of the rig has to stay alive
            // as long as the hub. That is why the rig is kept in a member declared before the
            // fixture, which is destroyed after it.
            rigs.push_back(std::make_unique<testing::BrightnessRig>(std::vector<std::string>{"A"}, 0.8f));
            parts.display = DisplayController::make({.reader = std::make_unique<testing::FakeReader>(),
                                                     .sleeper = std::make_unique<testing::FakeSleeper>(),
                                                     .dimmer = std::move(rigs.back()->dimmer),
                                                     .watcher = {},
                                                     .lid = std::make_unique<StillLid>(*c.sensor),
                                                     .ticker = {},
                                                     .trace = {}},
                                                    fixture.loop, [] { return 0.0; });
        });
        // No controller and a controller without a sensor look the same from here: both give
        // false.
        EXPECT_EQ(adapter->hasLidAngleSensor(), c.sensor.value_or(false));
    }
}

// While a shortcut is being recorded, the global hot keys must be free, or pressing one would
// trigger its action instead of reaching the field.
TEST_F(PreferencesOverHub, RecordingAShortcutInTheWindowLetsGoOfTheHotKeysUntilItEnds) {
    testing::ensureApplication();
    // Has to come before build, because the refusal must already be in place when the hub
    // registers its shortcuts.
    fixture.hotKeys->refused.insert("Ctrl+Alt+Super+P");
    build();
    ShortcutSettingsAdapter shortcuts(fixture.hub, fixture.loop);
    fixture.hub->setPreferencesTab(PreferencesTab::shortcuts);
    PreferencesView view({.hub = *adapter, .shortcuts = shortcuts, .keys = nullptr, .about = {}, .timeOfDay = {}});
    view.show();
    QCoreApplication::processEvents();
    ASSERT_FALSE(fixture.hub->shortcutProblems().empty()) << "Pause for 1 hour is used by another app";
    // The cast is unchecked and holds only because the page asked for is the shortcuts tab.
    auto& tab = static_cast<ShortcutPreferences&>(view.page(PreferencesTab::shortcuts));
    ShortcutRecorder& recorder = tab.recorder(ShortcutAction::toggle);
    // Forgets the registrations made so far, so the lists below hold only what recording causes.
    fixture.hotKeys->calls.clear();

    recorder.field().click();
    ASSERT_TRUE(recorder.recording());
    EXPECT_EQ(fixture.hotKeys->calls, std::vector<std::string>{"unregisterAll"});
    EXPECT_TRUE(fixture.hotKeys->registered.empty());
    // With nothing registered there is nothing to be refused, so the earlier problem goes away
    // while recording lasts.
    EXPECT_TRUE(fixture.hub->shortcutProblems().empty());

    recorder.field().click(); // a second click ends it with no change
    EXPECT_FALSE(recorder.recording());
    EXPECT_EQ(fixture.hotKeys->calls,
              (std::vector<std::string>{"unregisterAll", "register toggle Ctrl+Alt+Super+C", "register pauseOneHour Ctrl+Alt+Super+P"}));
    // Both shortcuts are tried again, including the one refused before, so its problem comes back
    // while the toggle shortcut works again.
    EXPECT_TRUE(fixture.hotKeys->registered.contains(ShortcutAction::toggle));
    EXPECT_EQ(fixture.hub->shortcutProblems(),
              (StateAggregator::ShortcutProblems{{ShortcutAction::pauseOneHour, ShortcutProblem::usedByAnotherApp}}));
}

} // namespace
} // namespace velkaro
