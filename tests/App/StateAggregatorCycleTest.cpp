// The state hub's sample cycle, sleep flag, helper actions, agent notices and shut-down,
// on a manual loop with fake clocks and fakes of its parts.
#include "App/StateAggregator.hpp"
#include "Detection/DetectionSettingsStore.hpp"
#include "HubFakes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace velkaro {
namespace {

using testing::HubFixture;

// Drives a hub built on fakes one sample at a time and checks the state it publishes or the calls
// it makes. A test first arranges the fakes and stored settings, then calls build(), then steps
// the loop with nextSample(). What collector->next holds is seen by each following sample until a
// test changes it, and assigning {} to it drops agents and battery readings alike. Calls on the
// fakes are read back from the shared journal, notice lists and counters, which accumulate within
// a test unless it clears them.
class StateAggregatorCycleTest : public ::testing::Test, public HubFixture {
  protected:
    // Runs the engine's next sample.
    void nextSample() {
        // The sample counter, not a fixed delay, tells when the sample has run, so tests need not
        // know the engine's current interval.
        const int before = hub->samples();
        // At most 100 steps of 0.5 s, that is 50 s of loop time. A stopped engine thus ends in a
        // failure and not in an endless loop.
        for (int step = 0; step < 100 && hub->samples() == before; ++step)
            loop.advance(0.5);
        // A fatal assertion in a helper returns from the helper alone; the calling test goes on
        // with its next line.
        ASSERT_GT(hub->samples(), before);
    }
    // Changes just the two battery fields, so agents and the lid state already in the frame stay
    // as they are.
    void battery(std::optional<int> percent, bool onBattery = true) {
        collector->next.frame.context.batteryPercent = percent;
        collector->next.frame.context.onBattery = onBattery;
    }
    // Starts from default settings, not from the stored ones, so a second call does not build on
    // the changes of the first.
    void store(const std::function<void(DetectionSettings&)>& change) {
        DetectionSettings settings;
        change(settings);
        DetectionSettingsStore::save(settings, defaults->store);
    }
    // An enabled helper and a working agent on battery that keeps the machine awake with
    // the lid closed: the flag is wanted and set.
    void buildWantingTheFlag() {
        service->status = HelperStatus::enabled;
        store([](DetectionSettings& s) { s.stayAwakeLidClosedOnBattery = true; });
        battery(80);
        withWorkingAgent(100);
        build();
        nextSample();
    }
    // Both keys are written on each call, so a test that calls this again in a loop leaves nothing
    // over from the previous round.
    void finishedNotices(bool onlyWhenAway = false) {
        defaults->store.setBool(AgentNoticeSettings::finishedKey, true);
        defaults->store.setBool(AgentNoticeSettings::onlyWhenAwayKey, onlyWhenAway);
    }
};

// The order matters in several places: the stop is told before the power hold is released, and the
// flag is dealt with last, after the helper's status has been read again.
TEST_F(StateAggregatorCycleTest, AWholeSampleRunsItsStepsInTheirOrder) {
    finishedNotices();
    battery(50);
    withWorkingAgent(100);
    openFiles->folders[100] = "/home/me/site";
    build();
    nextSample(); // held from here on
    ASSERT_TRUE(power->held());
    service->status = HelperStatus::enabled; // seen only when the status is read again
    clocks.advance(30);

    // Journalling starts after the first sample, so the list below holds what the second sample
    // causes and nothing from the set-up.
    journalAll();
    battery(15); // the floor: a stop
    collector->next.frame.context.lidClosed = true;
    // Agent 100 had its folder and owner looked up in the first sample. A second agent is needed
    // for "cwd 101" and "owner 101" to show where new lookups fall in the order.
    addWorkingAgent(*collector, 101, clocks.wallNow());
    openFiles->folders[101] = "/home/me/project";
    nextSample();
    // The whole list is compared, so an additional, missing or swapped call fails the test. The
    // hold for two agents comes first because the engine's decision is acted on before the
    // sample's own steps find the stop.
    EXPECT_EQ(journal,
              (std::vector<std::string>{
                  // The engine's new decision comes before its sample: rows, power.
                  "cwd 101", "hold agent zumbrel: 2 agents are working",
                  // The sample:
                  "notify agent zumbrel let your computer sleep because the battery is at 15%", // the stop
                  "release",      // decided again: power,
                  "assertions",   // the machine's sleep state
                  "owner 101",    // the agent notices
                  "display read", // the display
                  "release",      // power
                  "set false",    // the status read again, then the flag
              }));
}

TEST_F(StateAggregatorCycleTest, TheSafetyStopIsToldWhenItBeginsWhileHeldAndDecidedAtOnce) {
    battery(50);
    withWorkingAgent(100);
    build();
    nextSample();
    ASSERT_TRUE(power->held());
    // Gives the stop a running reachable period to end; the loop below expects its end time to be
    // gone from the first step on.
    hub->startReachable(ReachableChoice::oneHour);

    struct Step {
        int percent;
        std::vector<std::string> notices;
    };
    const std::string told = "agent zumbrel let your computer sleep because the battery is at 15%";
    // The notices are the running total, as the list is not cleared between steps. At 14% it still
    // holds the single text that says 15%, while the safety state and headline move on to 14.
    const Step steps[] = {
        {15, {told}}, // begins while held
        {14, {told}}, // another percent: decided again, not told again
        {14, {told}}, // persists
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.percent);
        battery(step.percent);
        nextSample();
        EXPECT_EQ(notices, step.notices);
        EXPECT_EQ(hub->engine().safety(), SafetyStop::batteryLow(step.percent));
        EXPECT_EQ(hub->decision().headline, HoldHeadline::safetyStop(SafetyStop::batteryLow(step.percent)))
            << "decided again in the same sample";
        EXPECT_FALSE(hub->reachable().until);
        EXPECT_FALSE(power->held());
    }
}

// The battery is as low as in the test above, but without an agent there is no hold to let go. The
// headline still names the stop; just the notice is left out.
TEST_F(StateAggregatorCycleTest, AStopWhileNothingIsHeldIsNotTold) {
    battery(15);
    build();
    nextSample();
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(hub->decision().headline, HoldHeadline::safetyStop(SafetyStop::batteryLow(15)));
}

TEST_F(StateAggregatorCycleTest, AHelperNoticeIsPostedWhileTheIconIsHiddenWhenItBegins) {
    buildWantingTheFlag();
    // The notice says the computer cannot sleep, so the flag must really be set before the helper
    // is switched off.
    ASSERT_TRUE(sleepFlag->sleepDisabled().value());

    const std::string switchedOff =
        "Your computer cannot sleep. Allow the helper of agent zumbrel again in Settings > Battery and lid.";
    struct Step {
        const char* name;
        bool iconShown;
        HelperStatus status;
        std::size_t posted;
    };
    // The posted column is a running total. Allowing the helper ends the first occurrence, so
    // switching it off again brings the total to 2. The later occurrence begins with the icon
    // shown and posts nothing, and hiding the icon while it lasts does not make up for it.
    const Step steps[] = {
        {"switched off in the login items", false, HelperStatus::requiresApproval, 1},
        {"the same on the next sample", false, HelperStatus::requiresApproval, 1},
        {"allowed again", false, HelperStatus::enabled, 1},
        {"switched off again", false, HelperStatus::requiresApproval, 2},
        {"icon shown, allowed", true, HelperStatus::enabled, 2},
        {"icon shown, switched off", true, HelperStatus::requiresApproval, 2},
        {"icon hidden while it lasts", false, HelperStatus::requiresApproval, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        hub->setShowMenuBarIcon(step.iconShown);
        service->status = step.status;
        // A changed service status is not noticed by itself; the hub has to read it again before
        // the sample can act on it.
        hub->refreshHelperStatus();
        nextSample();
        EXPECT_EQ(notices, std::vector<std::string>(step.posted, switchedOff));
        // The hidden notice follows the helper's status alone. It is present even with the icon
        // shown, when nothing is posted.
        EXPECT_EQ(hub->hiddenNotice().has_value(), step.status != HelperStatus::enabled);
    }
}

// The setting asks for the icon, yet the notice is posted as if it were hidden, since without a
// tray the user could not see it.
TEST_F(StateAggregatorCycleTest, WithoutATrayAShownIconCountsAsHidden) {
    trayAvailable = false;
    buildWantingTheFlag();
    hub->setShowMenuBarIcon(true);
    service->status = HelperStatus::requiresApproval;
    hub->refreshHelperStatus();
    nextSample();
    EXPECT_EQ(notices, std::vector<std::string>{
                           "Your computer cannot sleep. Allow the helper of agent zumbrel again in Settings > Battery and lid."});
}

TEST_F(StateAggregatorCycleTest, LabelsAreFolderNamesReadOncePerProcess) {
    // Two agents share a folder name, 102 works in the root and 103 has no known folder. The first
    // two get equal labels under separate identities; the last two get no entry at all.
    openFiles->folders = {{100, "/home/me/shop"}, {101, "/home/me/shop"}, {102, "/"}};
    build();
    for (std::int32_t pid : {100, 101, 102, 103})
        withWorkingAgent(pid);
    nextSample();
    const auto identity = [&](std::int32_t pid) { return testing::workingAgent(pid).identity(); };
    EXPECT_EQ(hub->sessionLabels(),
              (StateAggregator::Labels{{identity(100), "shop"}, {identity(101), "shop"}}));

    // Leaves agent 100 as the sole one in the next sample. Its label must survive without a second
    // read, and those of the vanished agents must go.
    collector->next = {};
    withWorkingAgent(100);
    nextSample(); // a changed decision
    EXPECT_EQ(hub->sessionLabels(), (StateAggregator::Labels{{identity(100), "shop"}}));
    EXPECT_EQ(openFiles->folderReads[100], 1);
    // A folder that yields no label has been read as well, and counts as done after one read.
    EXPECT_EQ(openFiles->folderReads[102], 1);
}

// Unlike a missing label, a missing host keeps an entry with no value. That records that agent 101
// was already looked up.
TEST_F(StateAggregatorCycleTest, HostsAreLookedUpOnceUnlessAskedAgain) {
    hosts->hostOf[100] = 900;
    desktop->names[900] = "Terminal";
    build();
    withWorkingAgent(100);
    withWorkingAgent(101);
    nextSample();
    const auto identity = [&](std::int32_t pid) { return testing::workingAgent(pid).identity(); };
    EXPECT_EQ(hub->agentHosts(),
              (StateAggregator::Hosts{{identity(100), "Terminal"}, {identity(101), std::nullopt}}));
    EXPECT_EQ(hosts->queried, (std::vector<std::int32_t>{100, 101}));

    collector->next = {};
    withWorkingAgent(100);
    nextSample(); // a changed decision: nothing new to look up
    EXPECT_EQ(hub->agentHosts(), (StateAggregator::Hosts{{identity(100), "Terminal"}}));
    EXPECT_EQ(hosts->queried.size(), 2u);
    // Passing true repeats the lookup even for known hosts, but just for agents still present: 100
    // is queried again, while 101 is gone.
    hub->refreshAgentHosts(true); // the panel opens
    EXPECT_EQ(hosts->queried, (std::vector<std::int32_t>{100, 101, 100}));
}

// A desktop read off the main thread may not have answered at the first samples: the owners
// and hosts of agents it knew nothing of are looked for again once it tells of a change, and
// an owner found then is kept.
TEST_F(StateAggregatorCycleTest, OwnersAndHostsMissingBeforeTheDesktopAnsweredAreLookedForAgain) {
    finishedNotices();
    hosts->hostOf[100] = 900;
    ownerOfPid[100] = 900;
    build(); // the desktop knows no application yet
    // The test calls this callback itself below, so it has to be set once the hub is built.
    ASSERT_TRUE(desktopChanged);
    withWorkingAgent(100);
    nextSample();
    nextSample();
    const auto agent = testing::workingAgent(100).identity();
    EXPECT_EQ(hub->agentHosts(), (StateAggregator::Hosts{{agent, std::nullopt}}));
    // Two samples have run but there was one lookup: a missing owner is remembered too, and is not
    // searched for in every sample.
    EXPECT_EQ(ownerLookups, 1);

    desktop->names[900] = "Terminal"; // its first answer
    desktopChanged();
    // The hosts are refreshed within the callback itself, whereas the owner is looked up again in
    // the next sample.
    EXPECT_EQ(hub->agentHosts(), (StateAggregator::Hosts{{agent, "Terminal"}}));
    nextSample();
    EXPECT_EQ(ownerLookups, 2) << "the owner found missing is looked for again";
    nextSample();
    EXPECT_EQ(ownerLookups, 2) << "the owner found is kept";
}

TEST_F(StateAggregatorCycleTest, AFailedFlagWaitsFifteenSecondsAndAChangedWishGoesAtOnce) {
    service->status = HelperStatus::enabled;
    store([](DetectionSettings& s) { s.stayAwakeLidClosedOnBattery = true; });
    battery(80);
    // Scripted answers are taken from the front of the queue. With the success pushed in front
    // below, the "off" during build() gets that one and the first "on" gets this timeout.
    helper->sets.push_back(
        HelperResult<bool>(std::unexpected(HelperCallError{HelperCallError::Kind::timedOut, {}})));
    helper->sets.push_front(HelperResult<bool>(false)); // the "off" of the start goes through
    build();
    EXPECT_EQ(helper->count("set false"), 1u);

    withWorkingAgent(100);
    nextSample(); // wants the flag: the send fails
    ASSERT_TRUE(hub->decision().lidClosedFlag);
    EXPECT_EQ(helper->count("set true"), 1u);
    ASSERT_EQ(hub->flagRequest().failed, true);
    const double failedAt = clocks.awakeNow();
    // With samples 2 s apart this ends 14 s after the failure, still inside the wait. The next
    // sample falls at 16 s, the first one past the 15 s limit.
    while (clocks.awakeNow() - failedAt < 14)
        nextSample(); // a sample every 2 s
    EXPECT_EQ(helper->count("set true"), 1u) << "not within 15 s";
    nextSample(); // 16 s
    EXPECT_EQ(helper->count("set true"), 2u);
    EXPECT_EQ(hub->flagRequest().sent, true);

    // The wait applies to repeating the same request. The opposite wish is sent without a further
    // sample, making the second "set false" after the one at the start.
    hub->toggleEnabled(); // off: no hold, no wish; the "off" goes at once
    loop.runUntilIdle();
    EXPECT_EQ(helper->count("set false"), 2u);
}

TEST_F(StateAggregatorCycleTest, OnlyAFailureOtherThanWaitingForApprovalReachesTheHelperError) {
    using SleepFlagProtocol::HelperState;
    struct Case {
        const char* name;
        std::function<void(StateAggregatorCycleTest&)> setUp;
        std::function<void(StateAggregator&)> action;
        std::optional<std::string> error;
    };
    // The first two cases queue the same registration error and differ in the service status:
    // waiting for approval leaves no error, while otherwise the error's own text "no" is shown.
    const Case cases[] = {
        {"set up, waiting for approval",
         [](StateAggregatorCycleTest& t) {
             t.service->status = HelperStatus::requiresApproval;
             t.service->registrations.push_back(
                 std::unexpected(ServiceError{"org.freedesktop.DBus.Error.AccessDenied", 13, "no", false}));
         },
         [](StateAggregator& aggregator) { aggregator.setUpHelper(); }, std::nullopt},
        {"set up, refused",
         [](StateAggregatorCycleTest& t) {
             t.service->registrations.push_back(
                 std::unexpected(ServiceError{"org.freedesktop.DBus.Error.AccessDenied", 13, "no", false}));
         },
         [](StateAggregator& aggregator) { aggregator.setUpHelper(); }, "no"},
        {"removed while the flag stays on",
         [](StateAggregatorCycleTest& t) {
             t.service->status = HelperStatus::enabled;
             t.helper->statuses.push_back(
                 HelperResult<HelperState>(HelperState{true, true, AppVersion::helperForm()}));
         },
         [](StateAggregator& aggregator) { aggregator.removeHelper(); },
         "agent zumbrel could not let your computer sleep again, so the helper was not removed. Try again."},
        {"removed", [](StateAggregatorCycleTest& t) { t.service->status = HelperStatus::enabled; },
         [](StateAggregator& aggregator) { aggregator.removeHelper(); }, std::nullopt},
        {"legacy entry kept",
         [](StateAggregatorCycleTest& t) { t.sudoers->failure = "The removal was cancelled or failed."; },
         [](StateAggregator& aggregator) { aggregator.removeSudoersEntry(); },
         "The removal was cancelled or failed."},
        {"legacy entry removed", [](StateAggregatorCycleTest&) {},
         [](StateAggregator& aggregator) { aggregator.removeSudoersEntry(); }, std::nullopt},
        {"repaired", [](StateAggregatorCycleTest&) {},
         [](StateAggregator& aggregator) { aggregator.repairHelper(); }, std::nullopt},
    };
    // Each case resets the service and helper and builds a new hub. The case's set-up runs after
    // build(), so calls made while building cannot use up its queued answers.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *service = testing::ServiceState{.status = HelperStatus::notRegistered,
                                         .registrations = {},
                                         .registeredAt = {},
                                         .unregistrations = 0};
        *helper = testing::FakeHelper{};
        helper->version = AppVersion::helperForm();
        build();
        c.setUp(*this);
        // An older error is planted first, so an expected empty value proves that the action
        // cleared it and not merely that none was written.
        hub->setHelperError("an earlier failure");
        c.action(*hub);
        loop.runUntilIdle();
        EXPECT_EQ(hub->helperError(), c.error);
    }
}

TEST_F(StateAggregatorCycleTest, SkippedNoticesKeepCountingPastTheKeptEntries) {
    finishedNotices();
    build();
    hub->setEnabled(false); // not active: every finish is skipped
    // Each round shows one agent for a sample and then an empty frame, which makes it finish. Pids
    // 100 to 106 give seven skipped notices.
    for (std::int32_t pid = 100; pid < 107; ++pid) {
        withWorkingAgent(pid);
        nextSample();
        collector->next = {};
        nextSample();
    }
    const AgentNoticeHistory& history = hub->noticeHistory();
    EXPECT_EQ(history.count, 7);
    std::vector<std::string> ids;
    for (const auto& entry : history.entries) {
        ids.push_back(entry.id);
        EXPECT_EQ(entry.title, "An agent finished");
        EXPECT_EQ(entry.result, AgentNoticeHistory::Result::notActive());
    }
    // The newest entry comes first and five are kept. Ids are numbered from the total count, not
    // from the position in the list, so they stay distinct after old entries drop out.
    EXPECT_EQ(ids,
              (std::vector<std::string>{"skipped-7", "skipped-6", "skipped-5", "skipped-4", "skipped-3"}));
    EXPECT_TRUE(notifier->posted.empty());
}

TEST_F(StateAggregatorCycleTest, TheHistoryIsPublishedOncePerSample) {
    finishedNotices();
    build();
    hub->setEnabled(false);
    withWorkingAgent(100);
    withWorkingAgent(101);
    nextSample();
    std::vector<std::size_t> seen; // the history's size at each announcement, before the store
    hub->objectWillChange().subscribe([&] { seen.push_back(hub->noticeHistory().entries.size()); });
    collector->next = {};
    nextSample(); // both finish
    // The announcements come before the store, so the last one still sees the old size. The final
    // size has to be added by hand.
    seen.push_back(hub->noticeHistory().entries.size());
    int changes = 0;
    // Counts the steps between neighbouring sizes. Two finishes published together go from 0 to 2
    // in one step; published singly they would go 0, 1, 2 and count as two.
    for (std::size_t i = 1; i < seen.size(); ++i)
        changes += seen[i] != seen[i - 1] ? 1 : 0;
    EXPECT_EQ(hub->noticeHistory().entries.size(), 2u);
    EXPECT_EQ(changes, 1);

    seen.clear();
    nextSample(); // nothing new
    // This also holds if nothing was announced at all: the history must stay as it was, but
    // announcements for other changes are allowed.
    EXPECT_TRUE(std::ranges::all_of(seen, [](std::size_t size) { return size == 2; }));
}

TEST_F(StateAggregatorCycleTest, AnOwnerInFrontWhileTheUserIsActiveHoldsTheNoticeBack) {
    struct Case {
        const char* name;
        std::optional<std::int32_t> front;
        std::optional<double> idle;
        bool posted;
    };
    // The notice is held back when two things hold together: the owner is in front and there was
    // recent input. An unknown idle time does not count as recent input, so that notice is posted.
    const Case cases[] = {
        {"owner in front, input 3 s ago", 900, 3.0, false},
        {"owner in front, no idle time (no X11)", 900, std::nullopt, true},
        {"owner in front, input 10 s ago", 900, 10.0, true},
        {"another application in front", 901, 3.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        collector->next = {};
        notifier->posted.clear();
        finishedNotices(/*onlyWhenAway=*/true);
        desktop->names = {{900, "Terminal"}, {901, "Editor"}};
        desktop->front = c.front;
        idle = c.idle;
        ownerOfPid[100] = 900;
        ownerLookups = 0;
        // A new hub per case starts with no remembered owner and no history, so the lookup count
        // and the newest entry belong to this case.
        build();
        withWorkingAgent(100);
        nextSample();
        nextSample();
        EXPECT_EQ(ownerLookups, 1) << "once per process";
        collector->next = {};
        for (int n = 0; n < 3; ++n)
            nextSample(); // the finish and its quiet time
        EXPECT_EQ(notifier->posted.size(), c.posted ? 1u : 0u);
        if (!c.posted) {
            // Fatal on purpose, as front() on an empty list is undefined behaviour.
            ASSERT_FALSE(hub->noticeHistory().entries.empty());
            EXPECT_EQ(hub->noticeHistory().entries.front().result, AgentNoticeHistory::Result::inFront());
        } else if (!notifier->posted.empty()) {
            EXPECT_EQ(notifier->posted.front().ownerPid, 900);
        }
    }
}

TEST_F(StateAggregatorCycleTest, SleepAndWakeSeeTheHelperAndTellTheDisplay) {
    buildWantingTheFlag();
    // A sample reads the machine's sleep state before it sets the flag, so the flag set by the
    // first sample shows as in use in the second.
    nextSample();
    EXPECT_TRUE(hub->macSleep().flagInUse);
    sleepWake.willSleep();
    ASSERT_TRUE(hub->sleepSnapshot());
    EXPECT_TRUE(hub->sleepSnapshot()->helperSetUp);
    EXPECT_TRUE(display->asleep());
    sleepWake.didWake();
    EXPECT_FALSE(display->asleep());
}

TEST_F(StateAggregatorCycleTest, ShutDownRunsInOrderAndASecondOneIsHarmless) {
    buildWantingTheFlag();
    ASSERT_TRUE(hub->sleepFlag().sleepDisabled().value());
    // Gives the shut-down a running timer to cancel.
    hub->startReachable(ReachableChoice::oneHour);
    ASSERT_TRUE(hub->reachableTimer().flag());
    ASSERT_TRUE(hub->napActivityHeld());

    journalAll();
    terminate(); // SIGTERM
    // The flag is cleared before the power hold is released.
    EXPECT_EQ(journal, (std::vector<std::string>{"set false", "release"}));
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(hub->reachableTimer().done()) << "cancelled";
    EXPECT_FALSE(hub->napActivityHeld());
    const int samples = hub->samples();
    // Samples come about every 2 s while the engine runs, so 60 s would raise the count if it had
    // not stopped.
    loop.advance(60);
    EXPECT_EQ(hub->samples(), samples) << "the engine stopped";

    journal.clear();
    // Enters through the other notification after the shut-down has already run. The same two
    // calls are made again in the same order, and the hold stays released.
    willTerminate(); // the same again
    EXPECT_EQ(journal, (std::vector<std::string>{"set false", "release"}));
    EXPECT_FALSE(power->held());
}

} // namespace
} // namespace velkaro
