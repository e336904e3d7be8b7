// The state hub on a manual loop with fake clocks and fakes of its parts.
#include "App/StateAggregator.hpp"
#include "Detection/AgentCatalog.hpp"
#include "Detection/DetectionSettingsStore.hpp"
#include "Detection/Hooks/HookCatalog.hpp"
#include "HubFakes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace velkaro {
namespace {

using testing::HubFixture;

// In seconds, the unit in which Date arithmetic and the loop's advance() count in these tests, so
// `now + 2 * hour` is `now + 7200`.
constexpr double hour = 3600;

// HubFixture supplies the parts and build() makes `hub` from them. A part that a row replaces,
// such as `defaults`, has to be in place before build(). A second build() with the same `defaults`
// acts as a restart of the application: the new hub knows only what was stored.
class StateAggregatorTest : public ::testing::Test, public HubFixture {
  protected:
    // The announcements from now on, each with what `read` gave during it.
    std::vector<std::string>& watch(std::function<std::string()> read) {
        // The handler belongs to the hub that exists now, so watch() comes after build() and again
        // after a rebuild. It runs `read` inside the announcement, so an entry shows the state the
        // hub reported at that moment and not the state after the setter returned.
        hub->objectWillChange().subscribe([this, read = std::move(read)] { announced.push_back(read()); });
        return announced;
    }
    // Grows over the whole test; watch() does not clear it, so a test that rebuilds the hub clears
    // it itself.
    std::vector<std::string> announced;
};

// Each row fills fresh defaults, builds a hub and compares the hub, its engine, its timers and the
// writes made on the way. A restored end has to show in all of them, because the hub and the
// engine each answer for it.
TEST_F(StateAggregatorTest, ConstructionRestoresWhatIsStoredAndRemovesOnlyEndsThatNoLongerApply) {
    // One reading serves all rows, so stored and expected ends are the same number and can be
    // compared exactly.
    const Date now = clocks.wallNow();
    struct Case {
        const char* name;
        std::function<void(MemoryDefaults&)> store;
        bool enabled;
        AwakeMode mode;
        std::optional<Date> pause;
        std::optional<Date> reachable;
        std::vector<std::string> writes;
        HoldHeadline::Kind headline;
    };
    // The rows fix the precedence: an unexpired pause beats a reachable end, a past pause gives
    // way to it, and the switch being off removes it. A stored value of the wrong kind is treated
    // as absent; a bad pause end is also removed, while a bad mode stays in the store and reads as
    // agentWorking.
    const Case cases[] = {
        {"nothing stored", [](MemoryDefaults&) {}, true, AwakeMode::agentWorking, {}, {}, {},
         HoldHeadline::Kind::noAgents},
        {"a past pause and a reachable end",
         [&](MemoryDefaults& d) {
             // Ten seconds in the past, so this end no longer applies while the one an hour ahead
             // does. Just the pause key may be removed.
             d.setDate("StateAggregator.pausedUntil", now - 10);
             d.setDate("StateAggregator.reachableUntil", now + hour);
         },
         true, AwakeMode::agentWorking, {}, now + hour, {"remove StateAggregator.pausedUntil"},
         HoldHeadline::Kind::reachable},
        {"a future pause and a reachable end",
         [&](MemoryDefaults& d) {
             // Both ends lie ahead, so neither is stale by its date; the reachable one is removed
             // because the two modes exclude each other.
             d.setDate("StateAggregator.pausedUntil", now + hour);
             d.setDate("StateAggregator.reachableUntil", now + hour);
         },
         true, AwakeMode::agentWorking, now + hour, {}, {"remove StateAggregator.reachableUntil"},
         HoldHeadline::Kind::paused},
        {"switched off with a reachable end",
         [&](MemoryDefaults& d) {
             d.setBool("StateAggregator.enabled", false);
             d.setDate("StateAggregator.reachableUntil", now + hour);
         },
         false, AwakeMode::agentWorking, {}, {}, {"remove StateAggregator.reachableUntil"},
         HoldHeadline::Kind::switchedOff},
        {"a pause end stored as text",
         [](MemoryDefaults& d) { d.setString("StateAggregator.pausedUntil", "tomorrow"); }, true,
         AwakeMode::agentWorking, {}, {}, {"remove StateAggregator.pausedUntil"}, HoldHeadline::Kind::noAgents},
        {"an unknown mode", [](MemoryDefaults& d) { d.setString("StateAggregator.mode", "sometimes"); }, true,
         AwakeMode::agentWorking, {}, {}, {}, HoldHeadline::Kind::noAgents},
        {"a numeric mode", [](MemoryDefaults& d) { d.setInteger("StateAggregator.mode", 1); }, true,
         AwakeMode::agentWorking, {}, {}, {}, HoldHeadline::Kind::noAgents},
        {"mode always", [](MemoryDefaults& d) { d.setString("StateAggregator.mode", "always"); }, true,
         AwakeMode::always, {}, {}, {}, HoldHeadline::Kind::alwaysOn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults = std::make_shared<testing::RecordingDefaults>();
        // Filled through the inner store, past the recording, so `writes` holds just what the
        // construction did.
        c.store(defaults->store);
        build();
        EXPECT_EQ(hub->enabled(), c.enabled);
        EXPECT_EQ(hub->mode(), c.mode);
        EXPECT_EQ(hub->pause().until, c.pause);
        EXPECT_EQ(hub->reachable().until, c.reachable);
        EXPECT_EQ(hub->engine().pausedUntil(), c.pause);
        EXPECT_EQ(hub->engine().reachableUntil(), c.reachable);
        EXPECT_EQ(hub->decision().headline.kind(), c.headline);
        // The whole list is compared: an additional write fails the row as surely as a missing
        // one.
        EXPECT_EQ(defaults->writes, c.writes);
        // A timer exists exactly while its end is set, so a past pause must not leave one behind.
        EXPECT_EQ(hub->pauseTimer().flag() != nullptr, c.pause.has_value());
        EXPECT_EQ(hub->reachableTimer().flag() != nullptr, c.reachable.has_value());
    }
}

// Works on a real defaults file and compares its text before and after. This catches a constructor
// that restores a value through its setter, which would write the value back or run its change
// handler.
TEST_F(StateAggregatorTest, ConstructionLeavesTheDefaultsFileAsItWas) {
    {
        // The block ends the writing object before the text is taken and before a second
        // FileDefaults opens the same file for the hub.
        FileDefaults file(home / "config", "com.velkaro.app");
        file.setBool("StateAggregator.enabled", true);
        file.setString("StateAggregator.mode", "agentOpen");
        file.setBool("MenuBar.showIcon", false);
        file.setBool("StateAggregator.lidClosedHintDismissed", true);
        file.setBool("AgentNotices.finished", true);
        file.setDate("StateAggregator.pausedUntil", clocks.wallNow() + hour);
        DetectionSettings settings;
        settings.batteryFloorPercent = 30;
        DetectionSettingsStore::save(settings, file);
    }
    const std::string before = home.read("config/com.velkaro.app.json");
    auto file = std::make_shared<FileDefaults>(home / "config", "com.velkaro.app");
    // Put together by hand, since the hub has to work on the file and not on the fixture's
    // recording defaults. The helper's flag reads the same file.
    AggregatorParts parts{.defaults = file,
                          .sleepFlag = testing::helperNotSetUp(loop, *file, clocks),
                          .power = power,
                          .hotKeys = std::make_shared<NoHotKeys>(),
                          .display = {},
                          .notify = {},
                          .notifier = notifier,
                          .hosts = {},
                          .loginItem = loginItem,
                          .sleepTimer = {},
                          .assertions = {}};
    AggregatorEnvironment environment;
    environment.collector = collector;
    environment.scheduler = std::make_shared<DispatchDetectionScheduler>(*detection, loop);
    environment.watcher = std::make_shared<testing::IdleWatcher>();
    environment.sleepTimerQueue = sleepTimerQueue;
    environment.lidClosed = [] { return false; };
    // Does not end in bin/Velkaro, so the hub does not count as running from the installed
    // executable. The next test shows what depends on that.
    environment.runningExecutable = "/elsewhere/Velkaro";
    hub = StateAggregator::make(std::move(parts), loop, clocks, std::move(environment));
    // Work the constructor posted has to run before the checks, or a write made from the loop
    // would go unnoticed.
    loop.runUntilIdle();

    EXPECT_EQ(hub->mode(), AwakeMode::agentOpen);
    EXPECT_FALSE(hub->showMenuBarIcon());
    EXPECT_TRUE(hub->lidClosedHintDismissed());
    EXPECT_TRUE(hub->notices().finished);
    EXPECT_EQ(hub->settings().batteryFloorPercent, 30);
    EXPECT_EQ(hub->safetyMonitor().batteryFloorPercent, 30);
    EXPECT_EQ(hub->pause().until, clocks.wallNow() + hour);
    // Reading the permission is part of construction, asking for it is not. The stored `finished`
    // is on, which would lead to a request if it were restored through setNotices().
    EXPECT_EQ(notifier->permissionReads, 1);
    EXPECT_EQ(notifier->permissionRequests, 0) << "no change handler ran";
    EXPECT_EQ(home.read("config/com.velkaro.app.json"), before);
}

// The same path check decides three things: whether the helper can be set up, whether the login
// item is available, and whether the system's plug-in file is brought up to date.
TEST_F(StateAggregatorTest, TheHelperAndTheLoginItemNeedTheInstalledExecutable) {
    struct Case {
        std::filesystem::path executable;
        LoginItemStatus status;
        bool canSetUp;
        LoginItemState loginItem;
    };
    // The folder alone is not enough, as the VelkaroHook row shows, and the spelling of the path
    // does not matter: `bin/./Velkaro` counts as `bin/Velkaro`. Without the installed executable
    // the login item is unavailable even though its status says enabled.
    const Case cases[] = {
        {"/home/me/build/Velkaro", LoginItemStatus::enabled, false, LoginItemState::unavailable},
        {testing::testInstallFolder / "bin/VelkaroHook", LoginItemStatus::enabled, false,
         LoginItemState::unavailable},
        {testing::testInstallFolder / "bin/Velkaro", LoginItemStatus::enabled, true, LoginItemState::on},
        {testing::testInstallFolder / "bin/./Velkaro", LoginItemStatus::notFound, true, LoginItemState::off},
        {testing::testInstallFolder / "bin/Velkaro", LoginItemStatus::requiresApproval, true,
         LoginItemState::needsApproval},
    };
    // An unedited older plug-in file of the system, which only the installed application updates.
    const HookCatalogEntry& opencode = *HookCatalog::entry("opencode");
    const std::string older = HookPluginHistory::source(opencode, 2, testing::testInstallFolder).value();
    const std::string current = HookCatalog::pluginSource(testing::testInstallFolder);
    const std::string plugin = ".config/opencode/plugins/agent-zumbrel.js";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executable.string());
        // Written anew for each row, because a row with the installed executable replaces the file
        // with the current source and the next row would otherwise start from that.
        home.write(plugin, older);
        runningExecutable = c.executable;
        loginItem->current = c.status;
        build();
        EXPECT_EQ(hub->canSetUpHelper(), c.canSetUp);
        EXPECT_EQ(hub->loginItem(), c.loginItem);
        // The update happens during build(). A file left at `older` shows that a build from
        // another folder keeps its hands off it.
        EXPECT_EQ(home.read(plugin), c.canSetUp ? current : older);
    }
}

// A notice carries the owner's pid, and a pid can be reused by the time the notice is opened. The
// hub therefore compares start times: a process that began after the agent cannot be the owner the
// notice meant.
TEST_F(StateAggregatorTest, AnOpenedNoticeBringsTheOwnerForwardOnlyWhileItIsNotYoungerThanTheAgent) {
    const ProcessIdentity agent{500, 1'700'000'500.0};
    struct Case {
        const char* name;
        std::optional<double> ownerStart; // none: the owner is gone
        std::vector<std::int32_t> broughtForward;
    };
    // With the agent started at 1,700,000,500, an owner from 1,700,000,440 is accepted. One from
    // 1,700,000,500.001 is too, since start times may differ by a small tolerance, but one from
    // 1,700,000,501 is refused.
    const Case cases[] = {
        {"an older owner", agent.startTime - 60, {77}},
        {"an owner started within the tolerance", agent.startTime + 0.001, {77}},
        // The agent has ended (it is in no reading): without its owner nothing comes forward.
        {"an owner started after the agent", agent.startTime + 1, {}},
        {"an owner that is gone", std::nullopt, {}},
    };
    build();
    // Gives the agent's pid a host that no row expects. If the hub fell back to it for an agent
    // that has ended, 900 would come forward and the last two rows would fail.
    hosts->hostOf[500] = 900;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hub is built once, so the process table is changed under it; the owner is looked up
        // when the notice is opened.
        rows.clear();
        if (c.ownerStart) {
            rows[77].pid = 77;
            rows[77].startTime = *c.ownerStart;
        }
        hosts->broughtForward.clear();
        notifier->onOpen(AgentNoticeTarget{agent, 77});
        EXPECT_EQ(hosts->broughtForward, c.broughtForward);
    }
}

// The setters of the published values without timed modes.
struct SimpleProperty {
    const char* name;
    // Gives text, so that booleans, enums and numbers can share one list of announcements.
    std::function<std::string(const StateAggregator&)> read;
    std::function<void(StateAggregator&, bool other)> write; // false: the current value
    std::vector<std::string> writes;                         // of a changed value
};

// Each property is written twice, first with its current value and then with another. The value
// seen inside the first announcement must still be the old one, so a setter that assigns before it
// announces fails here.
TEST_F(StateAggregatorTest, EqualWritesDoNothingAndChangesAreAnnouncedBeforeTheyAreStored) {
    // For the booleans, `other != current` picks the value: with enabled on, other = false gives
    // (false != true), which is on again, and other = true gives (true != true), which is off. It
    // works from either starting value.
    const SimpleProperty properties[] = {
        {"enabled", [](const StateAggregator& h) { return std::to_string(h.enabled()); },
         [](StateAggregator& h, bool other) { h.setEnabled(other != h.enabled()); },
         {"set StateAggregator.enabled"}},
        {"mode", [](const StateAggregator& h) { return std::string(storedText(h.mode())); },
         [](StateAggregator& h, bool other) { h.setMode(other ? AwakeMode::agentOpen : h.mode()); },
         {"set StateAggregator.mode"}},
        {"showMenuBarIcon", [](const StateAggregator& h) { return std::to_string(h.showMenuBarIcon()); },
         [](StateAggregator& h, bool other) { h.setShowMenuBarIcon(other != h.showMenuBarIcon()); },
         {"set MenuBar.showIcon"}},
        {"lidClosedHintDismissed",
         [](const StateAggregator& h) { return std::to_string(h.lidClosedHintDismissed()); },
         [](StateAggregator& h, bool other) { h.setLidClosedHintDismissed(other != h.lidClosedHintDismissed()); },
         {"set StateAggregator.lidClosedHintDismissed"}},
        {"settings", [](const StateAggregator& h) { return std::to_string(h.settings().waitingHold); },
         [](StateAggregator& h, bool other) {
             // The settings are replaced as a whole, so the row copies the present ones and
             // changes a single field.
             DetectionSettings next = h.settings();
             if (other) next.waitingHold += 60;
             h.setSettings(next);
         },
         {"set DetectionSettings"}},
        {"preferencesTab", [](const StateAggregator& h) { return std::to_string(int(h.preferencesTab())); },
         [](StateAggregator& h, bool other) { h.setPreferencesTab(other ? PreferencesTab::about : h.preferencesTab()); },
         {}},
    };
    for (const SimpleProperty& property : properties) {
        SCOPED_TRACE(property.name);
        defaults = std::make_shared<testing::RecordingDefaults>();
        build();
        // The entries of the row before would otherwise make the check for an equal write fail.
        announced.clear();
        watch([&] { return property.read(*hub); });
        const std::string before = property.read(*hub);

        property.write(*hub, /*other=*/false);
        EXPECT_TRUE(announced.empty());
        EXPECT_TRUE(defaults->writes.empty());

        property.write(*hub, /*other=*/true);
        // Told while the old value stands (a changed decision may follow).
        ASSERT_FALSE(announced.empty());
        EXPECT_EQ(announced.front(), before);
        EXPECT_NE(property.read(*hub), before);
        // The row for preferencesTab expects an empty list: the tab is announced but not stored.
        EXPECT_EQ(defaults->writes, property.writes);
    }
}

// A change has to arrive in four places: the engine, the store, the safety monitor and, for some
// fields, the schedule of samples.
TEST_F(StateAggregatorTest, SettingsChangesReachTheEngineAndOnlySomeBringASampleForward) {
    struct Case {
        const char* name;
        std::function<void(DetectionSettings&)> change;
        bool sampleForward;
    };
    // The two numbers can wait for the next regular sample. The three switches ask for one to be
    // brought forward.
    const Case cases[] = {
        {"the wait hold", [](DetectionSettings& s) { s.waitingHold = 600; }, false},
        {"the battery floor percent", [](DetectionSettings& s) { s.batteryFloorPercent = 30; }, false},
        {"dimming as the lid closes", [](DetectionSettings& s) { s.dimAsLidCloses = false; }, true},
        {"the battery floor switch", [](DetectionSettings& s) { s.batteryFloorEnabled = false; }, true},
        {"display off with the lid closed", [](DetectionSettings& s) { s.displayOffLidClosed = false; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults = std::make_shared<testing::RecordingDefaults>();
        build();
        DetectionSettings next = hub->settings();
        c.change(next);
        hub->setSettings(next);
        EXPECT_EQ(hub->engine().settings(), next);
        EXPECT_EQ(DetectionSettingsStore::load(*defaults, AgentCatalog::standard()), next);
        EXPECT_EQ(hub->safetyMonitor().batteryFloorPercent, next.batteryFloorPercent);
        EXPECT_EQ(hub->safetyMonitor().batteryFloorEnabled, next.batteryFloorEnabled);
        // Looked at before the loop turns, since the pending sample would run then. The rows that
        // expect false also show that build() leaves none pending.
        EXPECT_EQ(hub->engine().resamplePending(), c.sampleForward);
    }
}

// A request follows a write in which at least one of the two notices goes from off to on.
// Switching the other off in the same write does not prevent it, and `onlyWhenAway` plays no part.
TEST_F(StateAggregatorTest, SwitchingANoticeOnAsksForPermissionOnce) {
    struct Case {
        const char* name;
        AgentNoticeSettings next;
        int requests;
    };
    // From the defaults: waiting on, finished off, only when away on.
    const Case cases[] = {
        {"finished on", {.waiting = true, .finished = true, .onlyWhenAway = true}, 1},
        {"waiting off and finished on", {.waiting = false, .finished = true, .onlyWhenAway = true}, 1},
        {"waiting off", {.waiting = false, .finished = false, .onlyWhenAway = true}, 0},
        {"only when away off", {.waiting = true, .finished = false, .onlyWhenAway = false}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults = std::make_shared<testing::RecordingDefaults>();
        // The notifier is shared by the rows. Reset ahead of build(), the count includes the
        // construction, which must not ask.
        notifier->permissionRequests = 0;
        build();
        hub->setNotices(c.next);
        EXPECT_EQ(notifier->permissionRequests, c.requests);
        EXPECT_EQ(AgentNoticeSettings::load(*defaults), c.next);
    }
    // Continues with the hub of the last row. Both notices go off first so that the write below
    // turns two on at once; a request for each would give 2.
    hub->setNotices(AgentNoticeSettings{.waiting = false, .finished = false, .onlyWhenAway = true});
    notifier->permissionRequests = 0;
    hub->setNotices(AgentNoticeSettings{.waiting = true, .finished = true, .onlyWhenAway = true});
    EXPECT_EQ(notifier->permissionRequests, 1) << "both switched on in one write";
}

TEST_F(StateAggregatorTest, TheSwitchReachesTheEngineAndEndsTheTimedModes) {
    build();
    hub->startReachable(ReachableChoice::oneHour);
    // Drops the write that starting the period made, so the list below holds the switch's own.
    defaults->writes.clear();

    hub->setEnabled(false);
    EXPECT_FALSE(hub->engine().enabled());
    EXPECT_EQ(hub->decision().headline.kind(), HoldHeadline::Kind::switchedOff);
    EXPECT_FALSE(hub->reachable().until);
    // The order counts: the switch is stored first, then the end it makes void is removed.
    EXPECT_EQ(defaults->writes,
              (std::vector<std::string>{"set StateAggregator.enabled", "remove StateAggregator.reachableUntil"}));
    EXPECT_FALSE(defaults->store.date("StateAggregator.reachableUntil"));

    defaults->writes.clear();
    hub->startPause(PauseChoice::oneHour); // ignored while off
    hub->startReachable(ReachableChoice::oneHour);
    EXPECT_TRUE(defaults->writes.empty());
}

// Starting one timed mode removes the other's end before it stores its own, so the defaults do not
// hold both ends in between. The hub and the engine must agree after each action.
TEST_F(StateAggregatorTest, TimedModesAndTheToggleWriteInTheirOrder) {
    const Date now = clocks.wallNow();
    struct Case {
        const char* name;
        // Brings the hub into the row's starting state; its writes are cleared before `act` runs.
        std::function<void(StateAggregator&)> before;
        std::function<void(StateAggregator&)> act;
        std::vector<std::string> writes;
        bool enabled;
        std::optional<Date> pause;
        std::optional<Date> reachable;
    };
    // The toggle ends a pause and leaves the hub on; without a pause it switches off. A pause end
    // 26 hours ahead is beyond the limit and does not count as a pause, so the toggle switches off
    // there and removes the end as well. Resuming with nothing paused writes nothing.
    const Case cases[] = {
        {"a pause during a reachable period", [](StateAggregator& h) { h.startReachable(ReachableChoice::oneHour); },
         [](StateAggregator& h) { h.startPause(PauseChoice::thirtyMinutes); },
         {"remove StateAggregator.reachableUntil", "set StateAggregator.pausedUntil"}, true, now + 1800, {}},
        {"a reachable period during a pause", [](StateAggregator& h) { h.startPause(PauseChoice::oneHour); },
         [](StateAggregator& h) { h.startReachable(ReachableChoice::twoHours); },
         {"remove StateAggregator.pausedUntil", "set StateAggregator.reachableUntil"}, true, {}, now + 7200},
        {"the toggle during a pause", [](StateAggregator& h) { h.startPause(PauseChoice::oneHour); },
         [](StateAggregator& h) { h.toggleEnabled(); }, {"remove StateAggregator.pausedUntil"}, true, {}, {}},
        {"the toggle without a pause", [](StateAggregator& h) { h.startReachable(ReachableChoice::oneHour); },
         [](StateAggregator& h) { h.toggleEnabled(); },
         {"set StateAggregator.enabled", "remove StateAggregator.reachableUntil"}, false, {}, {}},
        {"the toggle with a pause end beyond the limit",
         [&](StateAggregator& h) { h.setPause(Pause{now + 26 * hour}); },
         [](StateAggregator& h) { h.toggleEnabled(); },
         {"set StateAggregator.enabled", "remove StateAggregator.pausedUntil"}, false, {}, {}},
        {"resuming without a pause", [](StateAggregator&) {}, [](StateAggregator& h) { h.resumeNow(); }, {}, true,
         {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults = std::make_shared<testing::RecordingDefaults>();
        build();
        c.before(*hub);
        defaults->writes.clear();
        c.act(*hub);
        EXPECT_EQ(defaults->writes, c.writes);
        EXPECT_EQ(hub->enabled(), c.enabled);
        EXPECT_EQ(hub->pause().until, c.pause);
        EXPECT_EQ(hub->reachable().until, c.reachable);
        EXPECT_EQ(hub->engine().pausedUntil(), c.pause);
        EXPECT_EQ(hub->engine().reachableUntil(), c.reachable);
    }
}

TEST_F(StateAggregatorTest, APauseEndSurvivesARebuiltHubAndEndsAtItsWallDate) {
    build();
    hub->startPause(PauseChoice::oneHour);
    const Date end = clocks.wallNow() + hour;
    hub->startPause(PauseChoice::oneHour); // the same choice a minute later moves the end
    ASSERT_EQ(hub->pause().until, end);

    // The defaults are kept, so the stored date is all the new hub has to find the end and start
    // its timer again.
    build();
    EXPECT_EQ(hub->pause().until, end);
    EXPECT_EQ(hub->decision().headline.kind(), HoldHeadline::Kind::paused);
    ASSERT_NE(hub->pauseTimer().flag(), nullptr);

    // Half of the 3,600 seconds pass, which leaves 1,800: a timer that fired on any wake would end
    // the pause too early.
    loop.sleep(1800); // wall time passes while asleep; the end is not reached
    EXPECT_EQ(hub->pause().until, end);
    // The date jumps while no waking time passes. A timer that counted elapsed seconds would still
    // have 1,800 to go, so the pause has to follow the wall date.
    clocks.setWall(end + 1); // then the wall clock is stepped beyond it
    loop.runUntilIdle();
    EXPECT_FALSE(hub->pause().until);
    EXPECT_FALSE(hub->engine().pausedUntil());
    EXPECT_FALSE(defaults->store.date("StateAggregator.pausedUntil"));
    EXPECT_EQ(hub->pauseTimer().flag(), nullptr) << "no timer remains";
    EXPECT_NE(hub->decision().headline.kind(), HoldHeadline::Kind::paused);
}

// Holding needs both the flag and a headline that gives a reason; the reason becomes part of the
// text handed to the power part. Either one alone leads to a release.
TEST_F(StateAggregatorTest, PowerIsHeldOnlyForAHoldingDecisionWithAReason) {
    build();
    struct Case {
        const char* name;
        HoldDecision decision;
        std::string call;
    };
    const Case cases[] = {
        {"working", {.hold = true, .headline = HoldHeadline::working(HoldSubject::one("Claude Code"))},
         "hold agent zumbrel: Claude Code is working"},
        {"holding without a reason", {.hold = true, .headline = HoldHeadline::noAgents()}, "release"},
        {"not holding", {.hold = false, .headline = HoldHeadline::working(HoldSubject::one("Codex"))}, "release"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        power->calls.clear();
        // Set by hand, past the engine, so that pairs can be tried which need not come from a
        // sample, such as a hold with the headline for no agents.
        hub->setDecision(c.decision);
        hub->updatePower();
        EXPECT_EQ(power->calls, std::vector<std::string>{c.call});
    }
}

TEST_F(StateAggregatorTest, AWorkingAgentIsHeldFromItsSampleAndLetGoWhenItLeaves) {
    build();
    // Changes what the collector gives next, so the hub learns of the agent with the sample inside
    // the 5 seconds below.
    withWorkingAgent(100);
    power->calls.clear();
    loop.advance(5);
    ASSERT_TRUE(hub->decision().hold);
    ASSERT_FALSE(power->calls.empty());
    EXPECT_EQ(power->calls.back(), "hold agent zumbrel: Claude Code is working");
    EXPECT_TRUE(power->held());

    collector->next = {};
    loop.advance(2);
    // The hold outlasts the agent by the release time from the settings; the 5 seconds on top
    // leave room for one more sample to see that it has passed.
    loop.advance(hub->settings().releaseAfterState + 5);
    EXPECT_FALSE(hub->decision().hold);
    EXPECT_FALSE(power->held());
}

// Puts the sleep timer reads on a queue whose tasks wait until the test runs them, so it decides
// how late a read returns.
class SleepTimerReads : public StateAggregatorTest {
  protected:
    // `held` already exists here, since member initialisers run before the constructor's body, and
    // the queue has to be set before build() hands it to the hub.
    SleepTimerReads() { sleepTimerQueue = held; }
    // Takes effect with the next sample, not at once.
    void onBattery(bool value) { collector->next.frame.context.onBattery = value; }
    std::shared_ptr<testing::HeldQueue> held = std::make_shared<testing::HeldQueue>();
};

TEST_F(SleepTimerReads, AreMadeEveryThirtySecondsPerPowerSourceAndDroppedWhenLate) {
    onBattery(true);
    build(); // the first sample starts a battery read
    EXPECT_EQ(held->tasks.size(), 1u);
    EXPECT_FALSE(hub->macSleep().sleepTimerMinutes);
    EXPECT_TRUE(held->runOne());
    // The read ran on the queue, but its result reaches the hub through the loop.
    loop.runUntilIdle();
    EXPECT_EQ(sleepTimer->reads, std::vector<bool>{true});

    loop.advance(25); // samples every 5 s: the last one 25 s after the read
    EXPECT_TRUE(held->tasks.empty());
    EXPECT_EQ(hub->macSleep().sleepTimerMinutes, 10);
    loop.advance(5); // 30 s: read again, the known minutes stay meanwhile
    EXPECT_EQ(held->tasks.size(), 1u);
    EXPECT_EQ(hub->macSleep().sleepTimerMinutes, 10);

    // The charger is plugged in before that read returns: an AC read starts at once, and
    // the battery figure is not shown for AC power.
    onBattery(false);
    loop.advance(5);
    // One is the battery read still waiting, the other the new AC read: a change of source does
    // not wait for the 30 seconds or for the earlier read.
    EXPECT_EQ(held->tasks.size(), 2u);
    EXPECT_FALSE(hub->macSleep().sleepTimerMinutes);
    // Makes the late result recognisable: if it were kept, 99 would show up where 0 is expected.
    sleepTimer->battery = 99;
    while (held->runOne()) {
    }
    loop.runUntilIdle();
    EXPECT_EQ(sleepTimer->reads, (std::vector<bool>{true, true, false}));
    ASSERT_TRUE(hub->sleepTimerRead());
    EXPECT_FALSE(hub->sleepTimerRead()->onBattery);
    EXPECT_EQ(hub->sleepTimerRead()->minutes, 0) << "the late battery result is dropped";
    // macSleep() is checked after another sample, while sleepTimerRead() above already had the new
    // result.
    loop.advance(5);
    EXPECT_EQ(hub->macSleep().sleepTimerMinutes, 0);
}

TEST_F(StateAggregatorTest, OnlyOtherProcessesHoldsCount) {
    struct Case {
        std::set<std::int32_t> pids;
        bool otherAppHolds;
    };
    // The process's own hold must not count as another application's, or the hub would report
    // itself. With {ownPid, 31}, pid 31 remains and the answer is true.
    const Case cases[] = {{{}, false}, {{ownPid}, false}, {{ownPid, 31}, true}};
    build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pids.size());
        assertions->pids = c.pids;
        loop.advance(5);
        EXPECT_EQ(hub->macSleep().otherAppHolds, c.otherAppHolds);
    }
}

TEST_F(StateAggregatorTest, TheSleepSnapshotCountsOnlyAgentsThatAreNotIgnored) {
    struct Case {
        AgentRule rule;
        bool agentActive;
    };
    for (const Case& c : {Case{AgentRule::automatic, true}, Case{AgentRule::ignore, false}}) {
        SCOPED_TRACE(int(c.rule));
        // The collector is shared by both rows, so the first row's agent is taken out before it is
        // added again.
        collector->next = {};
        withWorkingAgent(100);
        build();
        DetectionSettings settings = hub->settings();
        // Set after build(), so the agent was first sampled under the default settings; the
        // snapshot has to go by the rule in force at the sleep.
        settings.agentRules["claude"] = c.rule;
        hub->setSettings(settings);
        lidClosedNow = true;
        // The hub acts within this call: the checks follow without a turn of the loop.
        sleepWake.willSleep();
        ASSERT_TRUE(hub->sleepSnapshot());
        EXPECT_EQ(hub->sleepSnapshot()->agentActive, c.agentActive);
        EXPECT_TRUE(hub->sleepSnapshot()->lidClosed) << "read at the sleep, not from the last sample";
        EXPECT_TRUE(hub->engine().wakeGate().announced);
    }
}

// One wake may be reported twice. The second report must neither move the time of waking nor queue
// another sample.
TEST_F(StateAggregatorTest, ASecondWakeSetsTheGateOnceAndAsksForOneSample) {
    build();
    // A note from an earlier sleep, which the start of the next one clears.
    hub->setSleepNote(SleepNote{.at = 1, .reason = SleepReason{SleepReason::Paused{}}});
    sleepWake.willSleep();
    EXPECT_FALSE(hub->sleepNote());
    loop.sleep(600);

    sleepWake.didWake();
    const WakeGate gate = hub->engine().wakeGate();
    EXPECT_FALSE(gate.announced);
    EXPECT_EQ(gate.wokeAt, clocks.awakeNow());
    EXPECT_TRUE(hub->engine().resamplePending());
    const std::size_t pending = loop.pendingCount();

    // Moves the awake clock on, so a gate set a second time would carry a later `wokeAt` and
    // differ from the copy.
    clocks.advance(0.1);
    sleepWake.didWake();
    EXPECT_EQ(hub->engine().wakeGate(), gate);
    EXPECT_EQ(loop.pendingCount(), pending);
    EXPECT_FALSE(hub->sleepSnapshot());
}

// The sleep and wake signals, the notice handler and the timers can all fire after the hub's end.
// Most of these calls have no result to compare; the test passes if they return without touching
// the hub.
TEST_F(StateAggregatorTest, ClosuresHandedOutDoNothingOnceTheHubIsGone) {
    build();
    // Leaves a timer running as the hub goes. Its end is an hour away, and the two hours below
    // pass it.
    hub->startPause(PauseChoice::oneHour);
    const auto onOpen = notifier->onOpen;
    hub.reset();
    sleepWake.willSleep();
    sleepWake.didWake();
    sleepWake.clockOrWake();
    // Names no owner, so a hub that still answered would have to look for the agent's host, and
    // `queried` would show it.
    onOpen(AgentNoticeTarget{{500, 1.0}, std::nullopt});
    loop.advance(2 * hour);
    EXPECT_TRUE(hosts->queried.empty());
}

} // namespace
} // namespace velkaro
