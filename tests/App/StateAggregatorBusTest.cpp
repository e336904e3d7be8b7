// The state hub with logind's sleep notifications from python3-dbusmock on a private system
// bus, and, end to end, the hub built from the system's parts with the hook command.
#include "App/StateAggregator.hpp"
#include "Detection/DetectionSettingsStore.hpp"
#include "HubFakes.hpp"
#include "LogindMock.hpp"
#include "Platform/EventLoop.hpp"
#include "Spawn.hpp"
#include "StandInAgent.hpp"
#include "Support/LoopUntil.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace velkaro {
namespace {

using testing::listInhibitors;
using testing::loopUntil;

// Each test gets its own private bus with a mocked logind on it, so the locks and sleep signals of
// one test don't reach another test or the machine's own system bus.
class StateAggregatorBusTest : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a bus
    // without logind.
    void SetUp() override { ASSERT_TRUE(testing::startLogind(bus_)) << "the logind mock did not start"; }

    // Counts only this program's delay locks. A listing that fails is taken as an empty one and
    // gives 0.
    int delayLocks() const {
        int count = 0;
        for (const auto& inhibitor : listInhibitors(bus_.address()).value_or(std::vector<Inhibitor>{}))
            if (inhibitor.mode == "delay" && inhibitor.who == "agent zumbrel") ++count;
        return count;
    }
    bool emitPrepareForSleep(bool sleeping) const { return testing::emitPrepareForSleep(bus_, sleeping); }

    testing::PrivateBus bus_;
};

TEST_F(StateAggregatorBusTest, SleepAndWakeMoveTheNoteAndTheWakeGateInOrder) {
    EventLoop loop;
    const Clocks& clocks = SystemClocks::shared();
    auto collector = std::make_shared<testing::FakeCollector>(clocks);
    testing::addWorkingAgent(*collector, 100, clocks.wallNow());
    std::vector<std::string> events;
    // The wrappers below capture this variable by reference while it is still empty. They read it
    // only when a signal arrives, and none is sent before the hub is made.
    std::shared_ptr<StateAggregator> hub;

    AggregatorEnvironment environment;
    environment.collector = collector;
    environment.watcher = std::make_shared<testing::IdleWatcher>();
    environment.lidClosed = [] { return false; };
    environment.runningExecutable = "/elsewhere/Velkaro";
    // The hub's handlers, each followed by a note of what it left behind.
    environment.sleepWake = [&](SleepWakeHandlers handlers) -> std::shared_ptr<void> {
        // Each wrapper calls the hub's own handler first and writes its line afterwards, so a line
        // shows the state the handler left. The `next` copies keep the hub's handlers alive inside
        // the wrappers.
        SleepWakeHandlers noted{
            .willSleep =
                [&, next = handlers.willSleep] {
                    next();
                    events.push_back("will sleep: note " + std::to_string(hub->sleepNote().has_value()) +
                                     ", gate announced " + std::to_string(hub->engine().wakeGate().announced) +
                                     ", delay locks " + std::to_string(delayLocks()));
                },
            .didWake =
                [&, next = handlers.didWake] {
                    // Taken before the hub's handler runs: a different flag afterwards means that
                    // the timer was armed anew.
                    const auto timer = hub->pauseTimer().flag();
                    next();
                    events.push_back("did wake: note " + std::to_string(hub->sleepNote().has_value()) +
                                     ", woke at set " + std::to_string(hub->engine().wakeGate().wokeAt.has_value()) +
                                     ", sample pending " + std::to_string(hub->engine().resamplePending()) +
                                     ", timers re-armed " + std::to_string(hub->pauseTimer().flag() != timer));
                },
            .clockOrWake =
                [&, next = handlers.clockOrWake] {
                    const auto timer = hub->pauseTimer().flag();
                    next();
                    events.push_back("settled: timers re-armed " + std::to_string(hub->pauseTimer().flag() != timer));
                },
        };
        auto source = std::make_shared<SleepWakeEvents>(loop, loop, std::move(noted), bus_.address());
        EXPECT_TRUE(source->start());
        return source;
    };
    auto defaults = std::make_shared<MemoryDefaults>();
    hub = StateAggregator::make(testing::bareParts(loop, clocks, defaults), loop, clocks, std::move(environment));
    // The pause has to find an agent that already holds the machine awake, since the note checked
    // at the end is about that agent being paused.
    ASSERT_TRUE(loopUntil(loop, [&] { return hub->decision().hold; }));
    hub->startPause(PauseChoice::oneHour); // an active agent while paused: the note names the pause
    // Plants an old note. "note 0" in the first line then shows that going to sleep cleared it,
    // and the reason checked after the wake can't be a leftover.
    hub->setSleepNote(SleepNote{.at = 1, .reason = SleepReason{SleepReason::TooHot{}}});

    ASSERT_TRUE(emitPrepareForSleep(true));
    ASSERT_TRUE(loopUntil(loop, [&] { return events.size() == 1; }));
    // The lock still counts as 1 inside the handler and goes only after it, so this polls instead
    // of reading once.
    EXPECT_TRUE(testing::eventually([&] { return delayLocks() == 0; })) << "the sleep may go ahead";
    ASSERT_TRUE(emitPrepareForSleep(false));
    // One wake signal leads to two lines, from didWake and then from clockOrWake, which makes
    // three with the one from going to sleep.
    ASSERT_TRUE(loopUntil(loop, [&] { return events.size() == 3; }));
    // The flags print as 0 or 1. On waking, the hub writes the note, sets the wake time and asks
    // for a new sample but leaves the pause timer alone; only the settled step after it arms the
    // timer again.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "will sleep: note 0, gate announced 1, delay locks 1",
                          "did wake: note 1, woke at set 1, sample pending 1, timers re-armed 0",
                          "settled: timers re-armed 1",
                      }));
    ASSERT_TRUE(hub->sleepNote());
    EXPECT_EQ(hub->sleepNote()->reason, SleepReason{SleepReason::Paused{}});
    // Ends the hub while the loop and the event list that its handlers use still exist.
    hub.reset();
}

// The locks "agent zumbrel" holds as logind lists them: "what why", one per lock.
std::vector<std::string> ownBlockLocks(const std::string& address) {
    std::vector<std::string> locks;
    for (const auto& inhibitor : listInhibitors(address).value_or(std::vector<Inhibitor>{}))
        if (inhibitor.who == "agent zumbrel" && inhibitor.mode == "block")
            locks.push_back(inhibitor.what + " " + inhibitor.why);
    // Sorted so that a comparison doesn't depend on the order in which logind lists the locks:
    // "idle ..." comes before "sleep ...".
    std::sort(locks.begin(), locks.end());
    return locks;
}

// Puts each entry on its own line for failure messages; an empty list gives an empty text.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// A home folder for the hub runner and the stand-in agent, with the settings stored: a
// turn's hold ends 2 s after the agent stops; finished notices only when asked. Returns
// the environment of both processes.
Environment hubHome(const testing::TempDir& home, const std::string& systemBus, const std::string& sessionBus,
                    bool finishedNotices) {
    const auto hooks = home / "hooks";
    const auto config = home / "config";
    std::filesystem::create_directories(hooks);
    std::filesystem::create_directories(config);
    // Written to the same folder that XDG_CONFIG_HOME names below, so the runner process finds
    // these settings when it starts.
    FileDefaults defaults(config, "com.velkaro.app");
    DetectionSettings settings;
    settings.releaseAfterState = 2;
    DetectionSettingsStore::save(settings, defaults);
    // Without the wish the key stays absent instead of being stored as false.
    if (finishedNotices) defaults.setBool(AgentNoticeSettings::finishedKey, true);
    // Home, data, settings and both buses all lead to places made for the test, which keeps the
    // two processes away from the user's own files and buses.
    return {
        {"HOME", home.path().string()},
        {"XDG_CONFIG_HOME", config.string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"VELKARO_HOOKS_DIR", hooks.string()},
        {"DBUS_SYSTEM_BUS_ADDRESS", systemBus},
        {"DBUS_SESSION_BUS_ADDRESS", sessionBus},
        {"DISPLAY", ""},
    };
}

// Starts the hub runner and waits for its first sample, so the hook state folder is
// watched before an agent writes to it.
void startHub(testing::Spawned& hub) {
    // A failed ASSERT returns only from this function, which is why callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test too.
    ASSERT_TRUE(hub.started());
    ASSERT_TRUE(testing::waitForOutput(
        hub, [](const std::string& out) { return out.find("sampled\n") != std::string::npos; }));
}

TEST_F(StateAggregatorBusTest, AClaudeTurnHoldsTheMachineAwakeEndToEnd) {
    testing::TempDir home;
    // No session bus answers at this address, so the hold has to work without one.
    const Environment environment = hubHome(home, bus_.address(), "unix:path=/nonexistent/bus", false);
    testing::Spawned hub(VELKARO_HUB_RUNNER, {VELKARO_HUB_RUNNER}, environment);
    ASSERT_NO_FATAL_FAILURE(startHub(hub));
    testing::StandInClaude agent(home.path(), VELKARO_HOOK_COMMAND, environment);
    ASSERT_TRUE(agent.started());
    // An ASSERT inside the lambda leaves only the lambda: a failed send is recorded, and the check
    // after it still runs.
    const auto send = [&](std::string_view event) { ASSERT_TRUE(agent.send(event)); };

    // One lock each against idling and sleeping, in the sorted order of ownBlockLocks.
    const std::vector<std::string> held{"idle agent zumbrel: Claude Code is working",
                                        "sleep agent zumbrel: Claude Code is working"};
    send("UserPromptSubmit");
    EXPECT_TRUE(testing::eventually([&] { return ownBlockLocks(bus_.address()) == held; }))
        << joined(ownBlockLocks(bus_.address()));
    send("Stop");
    // The hold outlasts the Stop event by the 2 s stored in hubHome, so the locks are polled until
    // they are gone.
    EXPECT_TRUE(testing::eventually([&] { return ownBlockLocks(bus_.address()).empty(); }))
        << joined(ownBlockLocks(bus_.address()));

    // The exit code 0 shows that the runner ends by itself on SIGTERM; a process killed by the
    // signal would have no such code.
    hub.signal(SIGTERM);
    EXPECT_EQ(hub.wait(), 0) << hub.err();
    // Both checks are needed: the first proves that the runner reported at all, the second that no
    // report counted its own locks.
    EXPECT_NE(hub.out().find("otherAppHolds 0\n"), std::string::npos) << hub.out();
    EXPECT_EQ(hub.out().find("otherAppHolds 1"), std::string::npos) << "its own locks are not another application's";
}

TEST_F(StateAggregatorBusTest, AFinishedTurnIsNotifiedAndSigtermReleasesEverythingEndToEnd) {
    // A second private bus with a mocked notification service, whose recorded calls stand for what
    // the user would see.
    testing::PrivateBus session;
    ASSERT_TRUE(session.startTemplate("notification_daemon", "org.freedesktop.Notifications", "{}",
                                      testing::PrivateBus::Role::session));
    testing::TempDir home;
    const Environment environment = hubHome(home, bus_.address(), session.address(), true);
    testing::Spawned hub(VELKARO_HUB_RUNNER, {VELKARO_HUB_RUNNER}, environment);
    ASSERT_NO_FATAL_FAILURE(startHub(hub));
    testing::StandInClaude agent(home.path(), VELKARO_HOOK_COMMAND, environment);
    ASSERT_TRUE(agent.started());

    // Asks the mock again at each use and gets the calls made so far, so the count only grows
    // during the test.
    const auto notified = [&] { return session.calls("notification_daemon", "Notify"); };
    ASSERT_TRUE(agent.send("UserPromptSubmit"));
    // Both locks must be there before Stop is sent, so that the hub has seen the turn working and
    // has something to call finished.
    ASSERT_TRUE(testing::eventually([&] { return ownBlockLocks(bus_.address()).size() == 2; }));
    ASSERT_TRUE(agent.send("Stop"));
    ASSERT_TRUE(testing::eventually([&] { return !notified().empty(); })) << hub.err();
    ASSERT_EQ(notified().size(), 1u) << joined(notified());
    // The arguments: application name, replaced id, icon, then the summary.
    EXPECT_NE(notified().front().find("\"Claude Code finished\""), std::string::npos) << notified().front();

    // A second turn takes the locks again, so SIGTERM arrives while they are held.
    ASSERT_TRUE(agent.send("UserPromptSubmit"));
    ASSERT_TRUE(testing::eventually([&] { return ownBlockLocks(bus_.address()).size() == 2; }))
        << joined(ownBlockLocks(bus_.address()));
    hub.signal(SIGTERM);
    EXPECT_EQ(hub.wait(), 0) << hub.err();
    // Read once, without polling: the locks have to be gone by the time the process has ended.
    EXPECT_TRUE(ownBlockLocks(bus_.address()).empty()) << joined(ownBlockLocks(bus_.address()));
    // The message shows that the hub released the locks itself on its way out.
    EXPECT_NE(hub.err().find("released the idle and sleep locks"), std::string::npos) << hub.err();
    // Still the one notice of the first turn: ending the hub in the middle of a turn doesn't count
    // as finishing it.
    EXPECT_EQ(notified().size(), 1u);
}

} // namespace
} // namespace velkaro
