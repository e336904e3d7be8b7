/*
 * Runs a self-renewing loop: scheduleTick collects a sample off the main thread, the hop carries
 * it over, and apply uses it and schedules the next tick. The order inside apply matters, because
 * each step reads what the earlier ones left: memories are shifted over a gap, the wake gate is
 * asked, readings are made, the frame is published, and then decide runs. Changes by the owner go
 * through decideAgain, which reuses the stored readings without collecting. The timer handle, the
 * generation number and the pending flag together keep it to one chain of ticks.
 */
#include "Detection/DetectionEngine.hpp"

#include "Detection/VerdictRules.hpp"
#include "Platform/Clocks.hpp"

#include <utility>

namespace velkaro {
namespace {

constexpr double tickWithAgents = 2.0;
constexpr double tickWithoutAgents = 5.0;
// Events arriving within this delay share one sample, since requestSample returns early while one
// is pending.
constexpr double resampleDelay = 0.2;
// The asleep clock must move by more than this before the engine notes a sleep.
constexpr double sleepNoticed = 1.0;

std::optional<SampleTime> sampleTime(const std::optional<EvidenceFrame>& frame) {
    if (!frame) return std::nullopt;
    return SampleTime{.at = frame->at, .awake = frame->awake};
}

} // namespace

DetectionEngine::DetectionEngine(std::shared_ptr<EvidenceCollecting> collector,
                                 std::shared_ptr<DetectionScheduling> scheduler,
                                 std::shared_ptr<DetectionWatching> watcher, AwakeMode mode, bool enabled,
                                 std::optional<Date> pausedUntil, std::optional<Date> reachableUntil,
                                 DetectionSettings settings, std::optional<SafetyStop> safety,
                                 AwakeClock clock, Clock now)
    : collector_(std::move(collector)), scheduler_(std::move(scheduler)), watcher_(std::move(watcher)),
      mode_(mode), enabled_(enabled), pausedUntil_(pausedUntil), reachableUntil_(reachableUntil),
      settings_(std::move(settings)), safety_(safety), clock_(std::move(clock)),
      now_(now ? std::move(now) : Clock([] { return SystemClocks::shared().wallNow(); })),
      self_(std::make_shared<DetectionEngine*>(this)), hop_(std::make_shared<MainHop>()) {
    hop_->scheduler = scheduler_.get();
    // Only the decision is kept from this call. The memory it returns is dropped, so policyMemory_
    // is still empty when the first sample arrives.
    const HoldPolicy::Inputs inputs = policyInputs(FrameContext{}, /*mayHold=*/true, now_());
    decision_ = Published<HoldDecision>(HoldPolicy::decide({}, PolicyMemory{}, inputs).decision);
}

DetectionEngine::~DetectionEngine() {
    // Not a stop: the watches go with the watcher. A pending tick would only collect a
    // sample that nobody applies.
    if (tick_) tick_->cancel();
    // Bodies already queued on the main thread find no engine from here on. Clearing the scheduler
    // pointer afterwards covers a collection still running, whose later post then does nothing.
    self_.reset();
    std::lock_guard lock(hop_->lock); // waits for a hop under way
    hop_->scheduler = nullptr;
}

// The lock is held across onMain so that the destructor cannot clear the pointer in mid-use.
// onMain must queue the body, not run it in place: a body that destroyed the engine would wait for
// this same lock.
void DetectionEngine::MainHop::post(std::function<void()> body) {
    std::lock_guard guard(lock);
    if (scheduler) scheduler->onMain(std::move(body));
}

void DetectionEngine::setPausedUntil(std::optional<Date> until) {
    if (until == pausedUntil_) return;
    pausedUntil_ = until;
    decideAgain();
}

void DetectionEngine::setReachableUntil(std::optional<Date> until) {
    if (until == reachableUntil_) return;
    reachableUntil_ = until;
    decideAgain();
}

void DetectionEngine::setSettings(DetectionSettings settings) {
    if (settings == settings_) return;
    // Compared before settings_ is overwritten. Names are an input of the collection, so deciding
    // again on the old readings cannot reflect them.
    const bool namesChanged = settings.userAgentNames != settings_.userAgentNames;
    settings_ = std::move(settings);
    decideAgain();
    if (namesChanged && running_) requestSample();
}

void DetectionEngine::start() {
    if (running_) return;
    running_ = true;
    resamplePending_ = false;
    scheduleTick(0, /*resample=*/false);
}

void DetectionEngine::stop() {
    if (!running_) return;
    running_ = false;
    // Also covers a quick restart: a tick scheduled under generation 3 is still refused if stop()
    // made it 4 and start() ran before its sample arrived.
    ++generation_;
    if (tick_) tick_->cancel();
    tick_.reset();
    resamplePending_ = false;
    watcher_->stop();
}

void DetectionEngine::requestSample() {
    if (!running_ || resamplePending_) return;
    resamplePending_ = true;
    scheduleTick(resampleDelay, /*resample=*/true);
}

// Replaces the armed tick instead of adding one. All that the closure uses is copied into locals
// here, because its body runs on the detection queue and must not touch the engine's members. The
// leeway is a tenth of the delay, so 0.2 s for a 2 s tick.
void DetectionEngine::scheduleTick(double after, bool resample) {
    if (tick_) tick_->cancel();
    const std::uint64_t generation = generation_;
    const std::vector<std::string> names = settings_.userAgentNames;
    const std::shared_ptr<EvidenceCollecting> collector = collector_;
    const std::shared_ptr<MainHop> hop = hop_;
    const std::weak_ptr<DetectionEngine*> weakSelf = self_;
    tick_ = scheduler_->schedule(after, after / 10, [=] {
        EvidenceSample sample = collector->collect(names);
        hop->post([weakSelf, sample = std::move(sample), generation, resample] {
            if (const auto self = weakSelf.lock()) (*self)->apply(sample, generation, resample);
        });
    });
}

void DetectionEngine::apply(const EvidenceSample& sample, std::uint64_t generation, bool resample) {
    if (!running_ || generation != generation_) return;
    const std::int64_t started = awakeNanoseconds();
    const EvidenceFrame& frame = sample.frame;

    // Time nobody observed (a sleep, a stall) moves the dated memories forward.
    const std::optional<double> gap =
        SampleGap::length(sampleTime(frame_.value()), SampleTime{.at = frame.at, .awake = frame.awake});
    // The gap was measured while frame_ still held the previous sample. Both memories must move by
    // the same amount before readings and decide set them against the new frame's time.
    if (gap) {
        for (auto& [identity, memory] : agentMemory_)
            memory = memory.shifted(*gap);
        policyMemory_ = policyMemory_.shifted(*gap);
    }

    // A sleep seen on the asleep clock since the last one noted.
    const double asleep = clock_.asleep();
    // The first sample only sets the baseline. Smaller steps leave it alone and so add up: from a
    // baseline of 100, a reading of 100.6 notes nothing, but 101.2 notes a sleep.
    bool slept = false;
    if (!asleepSeen_) {
        asleepSeen_ = asleep;
    } else if (asleep - *asleepSeen_ > sleepNoticed) {
        asleepSeen_ = asleep;
        slept = true;
    }
    // The gate comes first in the condition so that it hears of every applied sample, even during
    // a hold; swapping the operands would skip it then. The policy memory starts afresh only when
    // the gate answers true and nothing is held.
    if (wakeGate_.sampled(frame.awake ? *frame.awake : clock_.awake(), slept) && !decision().hold)
        policyMemory_ = PolicyMemory{};

    VerdictRules::Readings made = VerdictRules::readings(frame, agentMemory_, settings_);
    agentMemory_ = std::move(made.memory);
    readings_ = std::move(made.readings);

    // Frame subscribers run before decide, so they see the new readings() beside the previous
    // decision().
    frame_.publish(frame);
    decide(frame.at, frame.context);

    // Taken before the recorder and the owner's callback run, so their time is not counted.
    const double cost = sample.cost + static_cast<double>(awakeNanoseconds() - started) / 1e9;
    if (recorder_) recorder_->record(frame, decision(), cost);
    if (onSample_) {
        onSample_(DetectionSample{.frame = frame,
                                  .readings = readings_,
                                  .decision = decision(),
                                  .cost = cost,
                                  .sessionHints = sample.sessionHints,
                                  .afterGap = gap.has_value()});
    }

    // An owner that stopped the engine from a callback gets no watches and no next tick.
    if (!running_ || generation != generation_) return;
    const std::weak_ptr<DetectionEngine*> weakSelf = self_;
    watcher_->watch(sample.watchedFiles, sample.roots, [weakSelf, hop = hop_] {
        hop->post([weakSelf] {
            if (const auto self = weakSelf.lock()) (*self)->requestSample();
        });
    });

    // A regular sample already under way when an early one was requested arrives with resample
    // false and leaves the flag set. Scheduling then would cancel the early tick and put it off
    // from 0.2 s to 2 or 5 s.
    if (resample) resamplePending_ = false;
    if (!resamplePending_)
        scheduleTick(frame.agents.empty() ? tickWithoutAgents : tickWithAgents, /*resample=*/false);
}

HoldPolicy::Inputs DetectionEngine::policyInputs(const FrameContext& context, bool mayHold, Date now) const {
    return HoldPolicy::Inputs{.mode = mode_,
                              .enabled = enabled_,
                              .pausedUntil = pausedUntil_,
                              .reachableUntil = reachableUntil_,
                              .settings = settings_,
                              .safety = safety_,
                              .context = context,
                              .mayHold = mayHold,
                              .now = now};
}

// The policy memory advances on each call, even when the decision stays the same and nothing is
// published.
void DetectionEngine::decide(Date at, const FrameContext& context) {
    const HoldPolicy::Inputs inputs = policyInputs(context, wakeGate_.mayHold(decision().hold), at);
    HoldPolicy::Result result = HoldPolicy::decide(readings_, policyMemory_, inputs);
    policyMemory_ = std::move(result.memory);
    if (result.decision != decision()) decision_.publish(std::move(result.decision));
}

void DetectionEngine::decideAgain() {
    // The frame's own time is used instead of now_(), so the readings are judged at the moment
    // they were sampled.
    if (const auto& frame = frame_.value()) {
        decide(frame->at, frame->context);
    } else {
        decide(now_(), FrameContext{});
    }
}

} // namespace velkaro
