/*
 * Runs the detection engine on fake clocks and a manual loop, so that ticks, early samples and
 * sleep gaps fall at exact times and no real thread takes part. A test sets up the collector's
 * next sample and advances the loop; the sample is collected on the detection queue, then handed
 * to the main queue, where the engine decides, tells its callback and arms the next tick. The
 * tests pin down the timing between those two halves: a stop, a watched change or the engine's
 * release can arrive after the collection but before the result is applied.
 */
#include "Detection/DetectionEngine.hpp"

#include "Detection/CollectorFakes.hpp"

#include "Platform/ManualLoop.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace velkaro {
namespace {

// Hands out the samples a test sets up, dated by the fake clocks.
class FakeCollector final : public EvidenceCollecting {
  public:
    explicit FakeCollector(FakeClocks& clocks) : clocks_(clocks) {}

    // The sample is copied and dated before `during` runs, so what the hook does to `next` shows
    // only in a later collection. The names are noted first, so count() already includes the
    // collection in progress.
    EvidenceSample collect(const std::vector<std::string>& userNames) override {
        names.push_back(userNames);
        EvidenceSample sample = next;
        sample.frame.at = clocks_.wallNow();
        sample.frame.awake = clocks_.awakeNow();
        if (during) during();
        return sample;
    }
    [[nodiscard]] std::size_t count() const { return names.size(); }

    EvidenceSample next;
    std::function<void()> during; // runs inside the collection
    std::vector<std::vector<std::string>> names;

  private:
    FakeClocks& clocks_;
};

// Watches nothing real: it keeps what the engine last asked for, and the test raises the events
// itself.
class FakeWatcher final : public DetectionWatching {
  public:
    // Each call replaces the earlier sets and event function; nothing is merged.
    void watch(const std::set<std::string>& files, const std::set<ProcessIdentity>& processes,
               std::function<void()> event) override {
        watchedFiles = files;
        watchedProcesses = processes;
        onEvent = std::move(event);
    }
    // Clears the event function, so a later fire() does nothing, but leaves the two sets as they
    // were. Tests rely on that to tell whether watch() was called at all.
    void stop() override {
        ++stops;
        onEvent = nullptr;
    }
    // A watched file or process changed (on the watch queue in the real watcher).
    void fire() const {
        if (onEvent) onEvent();
    }

    std::set<std::string> watchedFiles;
    std::set<ProcessIdentity> watchedProcesses;
    std::function<void()> onEvent;
    int stops = 0;
};

// The three lists grow together: the same index in each belongs to the same sample.
class RecordingLab final : public SampleRecording {
  public:
    void record(const EvidenceFrame& frame, const HoldDecision& decision,
                std::optional<double> cost) override {
        frames.push_back(frame);
        decisions.push_back(decision);
        costs.push_back(cost);
    }
    std::vector<EvidenceFrame> frames;
    std::vector<HoldDecision> decisions;
    std::vector<std::optional<double>> costs;
};

using testing::workingAgent;

// Members are built in the order declared and destroyed in reverse, so the clocks, loop and queue
// that the engine refers to must stay above it. The callbacks are set in the constructor body,
// when the lists they fill exist.
class DetectionEngineTest : public ::testing::Test {
  protected:
    DetectionEngineTest() {
        engine.setOnSample([this](const DetectionSample& sample) { samples.push_back(sample); });
        engine.decisionPublisher().subscribe([this](const HoldDecision& next) {
            EXPECT_NE(next, engine.decision()); // told before the store
            decisions.push_back(next);
        });
    }

    // Changes only what the next collection will return; the engine learns of it when a tick or an
    // early sample runs.
    void withAgent(bool present) {
        collector->next.frame.agents.clear();
        collector->next.roots.clear();
        if (!present) return;
        AgentEvidence agent = workingAgent(100);
        agent.hookStateAt = clocks.wallNow();
        // The identity must be taken before the agent is moved into the frame.
        collector->next.roots.insert(agent.identity());
        collector->next.frame.agents.push_back(std::move(agent));
    }

    FakeClocks clocks;
    ManualLoop loop{clocks};
    std::unique_ptr<TaskQueue> detection = loop.makeSerialQueue("com.velkaro.app.detection");
    std::shared_ptr<FakeCollector> collector = std::make_shared<FakeCollector>(clocks);
    std::shared_ptr<FakeWatcher> watcher = std::make_shared<FakeWatcher>();
    DetectionEngine engine{collector,
                           std::make_shared<DispatchDetectionScheduler>(*detection, loop),
                           watcher,
                           AwakeMode::agentWorking,
                           /*enabled=*/true,
                           /*pausedUntil=*/std::nullopt,
                           /*reachableUntil=*/std::nullopt,
                           DetectionSettings{},
                           /*safety=*/std::nullopt,
                           AwakeClock::of(clocks),
                           [this] { return clocks.wallNow(); }};
    std::vector<DetectionSample> samples;
    std::vector<HoldDecision> decisions;
};

// The wait before each tick follows from the sample just applied, so an agent that appears is
// noticed up to 5 s late and followed every 2 s from then on.
TEST_F(DetectionEngineTest, TicksEveryTwoSecondsWithAgentsAndEveryFiveWithout) {
    EXPECT_FALSE(engine.decision().hold);
    EXPECT_EQ(engine.decision().headline.kind(), HoldHeadline::Kind::noAgents);
    engine.start();
    engine.start(); // a second start arms nothing more
    loop.runUntilIdle();
    EXPECT_EQ(collector->count(), 1u);
    EXPECT_EQ(loop.pendingCount(), 1u);
    EXPECT_EQ(loop.nextDelay(), 5.0); // no agents

    withAgent(true);
    loop.advance(4.9);
    EXPECT_EQ(collector->count(), 1u);
    loop.advance(0.1);
    ASSERT_EQ(collector->count(), 2u);
    EXPECT_EQ(loop.nextDelay(), 2.0);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_TRUE(samples[1].decision.hold);
    EXPECT_EQ(samples[1].decision.headline.kind(), HoldHeadline::Kind::working);
    EXPECT_EQ(samples[1].readings.size(), 1u);
    EXPECT_EQ(engine.frame(), samples[1].frame);
    EXPECT_EQ(watcher->watchedProcesses, collector->next.roots);

    // Samples three and four repeat the working decision, and the first matched the engine's
    // initial "no agents", so only sample two publishes a change.
    loop.advance(2);
    loop.advance(2);
    EXPECT_EQ(collector->count(), 4u);
    // The decision was published once, when it changed; the frame with every sample.
    EXPECT_EQ(decisions.size(), 1u);
    EXPECT_EQ(samples.size(), 4u);
}

TEST_F(DetectionEngineTest, EarlySamplesComeOneAtATime) {
    engine.start();
    loop.runUntilIdle();
    ASSERT_EQ(collector->count(), 1u);

    watcher->fire();
    watcher->fire();
    engine.requestSample();
    // Runs what is due without moving the clocks, so the three requests have been handled but the
    // early sample is still waiting.
    loop.runUntilIdle();
    EXPECT_TRUE(engine.resamplePending());
    EXPECT_EQ(loop.pendingCount(), 1u); // the early sample replaced the regular tick
    loop.advance(0.1);
    watcher->fire(); // while one is pending: it does not move the pending one
    // The early sample is due 0.2 s after the first request. At 0.1 + 0.09 = 0.19 s it has not
    // run, and 0.01 s later it does; had the event at 0.1 s restarted the wait, it would come at
    // 0.3 s.
    loop.advance(0.09);
    EXPECT_EQ(collector->count(), 1u);
    loop.advance(0.01);
    EXPECT_EQ(collector->count(), 2u);
    EXPECT_FALSE(engine.resamplePending());
    EXPECT_EQ(loop.nextDelay(), 5.0);
}

// Applying a regular sample normally arms the next tick. With an early sample already waiting it
// must not, or two chains of ticks would run side by side.
TEST_F(DetectionEngineTest, ARegularSampleArrivingWhileAnEarlyOneIsPendingArmsNothing) {
    engine.start();
    loop.runUntilIdle();
    // The regular tick collects; before it is applied, a watched file changes.
    collector->during = [&] {
        collector->during = nullptr;
        watcher->fire();
    };
    loop.advance(5);
    EXPECT_EQ(collector->count(), 2u);
    EXPECT_TRUE(engine.resamplePending());
    EXPECT_EQ(loop.pendingCount(), 1u);
    // The early sample takes over the chain: once applied, it arms the one regular tick, a full 5
    // s ahead.
    loop.advance(0.2);
    EXPECT_EQ(collector->count(), 3u);
    EXPECT_EQ(loop.pendingCount(), 1u);
    EXPECT_EQ(loop.nextDelay(), 5.0);
}

// The collection runs to its end, but its result reaches the main queue after the stop and must
// change nothing: no callback, no new frame and no reading for the agent it found.
TEST_F(DetectionEngineTest, ASampleCollectedBeforeStopIsDropped) {
    engine.start();
    loop.runUntilIdle();
    ASSERT_EQ(samples.size(), 1u);
    const auto frame = engine.frame();

    withAgent(true);
    collector->during = [&] {
        engine.stop();
        engine.stop();
    };
    loop.advance(5);
    EXPECT_EQ(collector->count(), 2u);
    EXPECT_EQ(samples.size(), 1u);
    EXPECT_EQ(engine.frame(), frame);
    EXPECT_TRUE(engine.readings().empty());
    // The second stop() had no effect: the generation moved on once and the watcher was stopped
    // once.
    EXPECT_EQ(engine.generation(), 1u);
    EXPECT_EQ(watcher->stops, 1);
    EXPECT_EQ(loop.pendingCount(), 0u);

    // A watcher event while stopped brings nothing forward; a new start goes on.
    engine.requestSample();
    EXPECT_EQ(loop.pendingCount(), 0u);
    collector->during = nullptr;
    engine.start();
    loop.runUntilIdle();
    EXPECT_EQ(samples.size(), 2u);
    // The new start sampled at once, and the agent set up earlier is still in the collector's next
    // sample, hence 2 s.
    EXPECT_EQ(loop.nextDelay(), 2.0);
}

TEST_F(DetectionEngineTest, AnOwnerThatStopsInItsCallbackGetsNoWatchesAndNoTick) {
    collector->next.watchedFiles = {"/tmp/session.json"};
    engine.setOnSample([&](const DetectionSample&) { engine.stop(); });
    engine.start();
    loop.runUntilIdle();
    EXPECT_EQ(collector->count(), 1u);
    // The fake's stop() keeps its sets, so an empty set here means the engine never passed the
    // file on after the callback.
    EXPECT_TRUE(watcher->watchedFiles.empty());
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_F(DetectionEngineTest, OwnersInputsDecideAgain) {
    engine.start();
    // In time for the first sample, since start() only queues the collection.
    withAgent(true);
    loop.runUntilIdle();
    ASSERT_TRUE(engine.decision().hold);
    const std::size_t published = decisions.size();

    const Date until = clocks.wallNow() + 3600;
    engine.setPausedUntil(until);
    EXPECT_EQ(engine.decision().headline.kind(), HoldHeadline::Kind::paused);
    // The same date again leaves the decision equal, so nothing more is published.
    engine.setPausedUntil(until);
    EXPECT_EQ(decisions.size(), published + 1);
    engine.setPausedUntil(std::nullopt);
    EXPECT_EQ(engine.decision().headline.kind(), HoldHeadline::Kind::working);

    // Agent rules re-decide at once without an early sample; agent names also sample early,
    // with the new names.
    DetectionSettings settings;
    settings.agentRules["claude"] = AgentRule::ignore;
    engine.setSettings(settings);
    EXPECT_FALSE(engine.decision().hold); // the reading is the last sample's, the rule is new
    EXPECT_FALSE(engine.resamplePending());
    settings.userAgentNames = {"mytool"};
    engine.setSettings(settings);
    EXPECT_TRUE(engine.resamplePending());
    loop.advance(0.2);
    EXPECT_EQ(collector->names.back(), (std::vector<std::string>{"mytool"}));

    // Mode, switch and stop take effect with the owner's decideAgain().
    engine.setEnabled(false);
    // The setter alone leaves the decision standing until decideAgain() is called.
    EXPECT_NE(engine.decision().headline.kind(), HoldHeadline::Kind::switchedOff);
    engine.decideAgain();
    EXPECT_EQ(engine.decision().headline.kind(), HoldHeadline::Kind::switchedOff);
}

TEST_F(DetectionEngineTest, RecorderAndOwnerGetEverySample) {
    auto lab = std::make_shared<RecordingLab>();
    engine.setRecorder(lab);
    collector->next.cost = 0.25;
    collector->next.sessionHints[ProcessIdentity{100, 1}] =
        SessionHint{.name = "fix the build", .terminal = "pts/1"};
    engine.start();
    loop.runUntilIdle();
    ASSERT_EQ(lab->frames.size(), 1u);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(lab->frames[0], samples[0].frame);
    EXPECT_EQ(lab->decisions[0], engine.decision());
    // The collector's 0.25 is a lower bound, as the engine may add its own time; the recorder and
    // the owner must still get the same figure.
    EXPECT_GE(*lab->costs[0], 0.25);
    EXPECT_EQ(samples[0].cost, *lab->costs[0]);
    EXPECT_EQ(samples[0].sessionHints, collector->next.sessionHints);
    EXPECT_FALSE(samples[0].afterGap);
}

TEST_F(DetectionEngineTest, ASleepGapShiftsTheMemoriesAndTheWakeGateLetsHoldsGo) {
    engine.start();
    withAgent(true);
    loop.runUntilIdle();
    ASSERT_TRUE(engine.decision().hold);
    const auto identity = workingAgent(100).identity();
    const auto firstSeen = engine.agentMemory().at(identity).firstSeenAt;
    ASSERT_TRUE(firstSeen);

    // The agent stops working, and the machine goes to sleep while the hold runs.
    collector->next.frame.agents[0].hookState = ReportedState::idle;
    // The gate is told before the clocks jump, as a real sleep is announced before it begins.
    engine.wakeGate().announceSleep(clocks.awakeNow());
    loop.sleep(600);
    loop.advance(2);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_TRUE(samples[1].afterGap);
    // The clocks moved 602 s in all, but only the 600 s asleep are added, so the agent's age still
    // counts the 2 s awake.
    EXPECT_EQ(engine.agentMemory().at(identity).firstSeenAt, *firstSeen + 600);
    EXPECT_FALSE(engine.decision().hold); // a seen sleep lets every hold go

    // The screens wake with nothing held: the hold memory is forgotten at the next sample.
    engine.wakeGate().fullWake(clocks.awakeNow());
    loop.advance(2);
    EXPECT_FALSE(engine.decision().hold); // no "finished recently" from before the sleep
    EXPECT_TRUE(engine.policyMemory().instances.empty() ||
                !engine.policyMemory().instances.begin()->second.lastWorkingAt);
    EXPECT_FALSE(samples.back().afterGap);
}

// Only the local engine is started; the fixture's own stays idle, so each collection counted here
// belongs to the one released.
TEST_F(DetectionEngineTest, NothingRunsAfterTheEngineIsGone) {
    auto gone = std::make_unique<DetectionEngine>(
        collector, std::make_shared<DispatchDetectionScheduler>(*detection, loop), watcher,
        AwakeMode::agentWorking,
        /*enabled=*/true, std::nullopt, std::nullopt, DetectionSettings{}, std::nullopt,
        AwakeClock::of(clocks), [this] { return clocks.wallNow(); });
    int applied = 0;
    gone->setOnSample([&](const DetectionSample&) { ++applied; });
    gone->start();
    loop.runUntilIdle();
    ASSERT_EQ(applied, 1);

    // The sample in progress then has no engine to go to: the collection is counted, but the
    // callback does not run a second time.
    collector->during = [&] { gone.reset(); }; // released while its next sample is collected
    loop.advance(5);
    EXPECT_EQ(collector->count(), 2u);
    watcher->fire(); // a late watcher event
    loop.runUntilIdle();
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(loop.pendingCount(), 0u);
}

} // namespace
} // namespace velkaro
