#pragma once

#include "Detection/AgentMemory.hpp"
#include "Detection/DetectionScheduler.hpp"
#include "Detection/DetectionSettings.hpp"
#include "Detection/Evidence.hpp"
#include "Detection/EvidenceCollector.hpp"
#include "Detection/HoldPolicy.hpp"
#include "Detection/SampleRecording.hpp"
#include "Detection/SampleGap.hpp"
#include "Detection/SessionHint.hpp"
#include "Detection/Verdict.hpp"
#include "Detection/WakeGate.hpp"
#include "Models/AwakeMode.hpp"
#include "Platform/Published.hpp"
#include "Power/SafetyStop.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velkaro {

// What the engine hands its owner after each applied sample.
struct DetectionSample {
    EvidenceFrame frame;
    std::vector<AgentReading> readings;
    HoldDecision decision; // the engine's decision after this sample
    double cost = 0;       // the collector's seconds plus the main-thread step's
    std::map<ProcessIdentity, SessionHint> sessionHints;
    bool afterGap = false; // the sample came after a sleep or a stall
    bool operator==(const DetectionSample&) const = default;
};

// The sampling loop of the detector. Each tick has the collector take a sample on the
// detection queue, then, on the main thread, turns it into readings and a hold decision,
// publishes the frame (every sample) and the decision (only when it changed), hands the
// sample to its owner, re-arms the file and process watches and schedules the next tick:
// 2 s after a sample that listed agents, 5 s after one that listed none, and 0.2 s after an
// early-sample request (a watched file or process changed, the user's agent names changed,
// the owner asked), with at most one early sample pending.
//
// Everything but the collection runs on the main thread, and the engine must be created,
// used and destroyed there. `stop()` raises a generation counter, so a sample collected
// before it is dropped when it arrives. Closures handed to the scheduler and the watcher
// hold the engine weakly: after the engine is gone they do nothing.
class DetectionEngine {
  public:
    using Clock = std::function<Date()>;

    // The first decision is made at once, for no readings, at `now()`, with the default
    // frame context. `now` defaults to the system's wall clock.
    DetectionEngine(std::shared_ptr<EvidenceCollecting> collector,
                    std::shared_ptr<DetectionScheduling> scheduler,
                    std::shared_ptr<DetectionWatching> watcher, AwakeMode mode, bool enabled,
                    std::optional<Date> pausedUntil, std::optional<Date> reachableUntil,
                    DetectionSettings settings, std::optional<SafetyStop> safety, AwakeClock clock,
                    Clock now = {});
    ~DetectionEngine();
    DetectionEngine(const DetectionEngine&) = delete;
    DetectionEngine& operator=(const DetectionEngine&) = delete;

    // Published values: subscribers hear of each new value before it is stored.
    [[nodiscard]] const HoldDecision& decision() const { return decision_.value(); }
    [[nodiscard]] Observable<HoldDecision>& decisionPublisher() { return decision_; }
    [[nodiscard]] const std::optional<EvidenceFrame>& frame() const { return frame_.value(); }
    [[nodiscard]] Observable<std::optional<EvidenceFrame>>& framePublisher() { return frame_; }

    [[nodiscard]] const std::vector<AgentReading>& readings() const { return readings_; }
    [[nodiscard]] bool isRunning() const { return running_; }
    [[nodiscard]] bool resamplePending() const { return resamplePending_; }
    [[nodiscard]] std::uint64_t generation() const { return generation_; }
    [[nodiscard]] const AgentMemoryMap& agentMemory() const { return agentMemory_; }
    [[nodiscard]] const PolicyMemory& policyMemory() const { return policyMemory_; }

    // The owner's inputs. Setting the pause or stay-reachable end to a different value, or
    // settings that differ in any field, decides again at once; changed agent names also
    // bring a sample forward while running. Mode, switch and safety stop have no side
    // effect: the owner calls `decideAgain()` after changing them.
    [[nodiscard]] AwakeMode mode() const { return mode_; }
    void setMode(AwakeMode mode) { mode_ = mode; }
    [[nodiscard]] bool enabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    [[nodiscard]] std::optional<Date> pausedUntil() const { return pausedUntil_; }
    void setPausedUntil(std::optional<Date> until);
    [[nodiscard]] std::optional<Date> reachableUntil() const { return reachableUntil_; }
    void setReachableUntil(std::optional<Date> until);
    [[nodiscard]] const DetectionSettings& settings() const { return settings_; }
    void setSettings(DetectionSettings settings);
    [[nodiscard]] std::optional<SafetyStop> safety() const { return safety_; }
    void setSafety(std::optional<SafetyStop> safety) { safety_ = safety; }

    // When set, every applied sample is recorded / handed over.
    void setRecorder(std::shared_ptr<SampleRecording> recorder) { recorder_ = std::move(recorder); }
    void setOnSample(std::function<void(const DetectionSample&)> onSample) {
        onSample_ = std::move(onSample);
    }

    // The gate the owner moves at a sleep announcement and a full wake, with `clock()`.
    [[nodiscard]] WakeGate& wakeGate() { return wakeGate_; }
    [[nodiscard]] const AwakeClock& clock() const { return clock_; }

    // Starts sampling with an immediate first sample; does nothing while running.
    void start();
    // Stops sampling: no pending tick, no watches, and a sample being collected is dropped.
    // Memories, frame and decision are kept for a later start. Does nothing when stopped.
    void stop();
    // An early sample 0.2 s from now, unless one is pending already or the engine is stopped.
    void requestSample();

    // Decides again on the current readings at `at` with `context`.
    void decide(Date at, const FrameContext& context);
    // Decides again at the last frame's time and context; before any frame, at `now()`
    // with the default context.
    void decideAgain();

  private:
    // The policy's inputs: the engine's mode, switch, pause, reachability, settings and
    // safety stop, with the given context, wake-gate answer and time.
    [[nodiscard]] HoldPolicy::Inputs policyInputs(const FrameContext& context, bool mayHold, Date now) const;
    void scheduleTick(double after, bool resample);
    void apply(const EvidenceSample& sample, std::uint64_t generation, bool resample);

    std::shared_ptr<EvidenceCollecting> collector_;
    std::shared_ptr<DetectionScheduling> scheduler_;
    std::shared_ptr<DetectionWatching> watcher_;
    Published<HoldDecision> decision_;
    Published<std::optional<EvidenceFrame>> frame_;
    std::vector<AgentReading> readings_;
    bool running_ = false;
    AwakeMode mode_;
    bool enabled_;
    std::optional<Date> pausedUntil_;
    std::optional<Date> reachableUntil_;
    DetectionSettings settings_;
    std::optional<SafetyStop> safety_;
    std::shared_ptr<SampleRecording> recorder_;
    std::function<void(const DetectionSample&)> onSample_;
    AgentMemoryMap agentMemory_;
    PolicyMemory policyMemory_;
    WakeGate wakeGate_;
    AwakeClock clock_;
    Clock now_;
    std::optional<double> asleepSeen_;
    std::shared_ptr<DetectionCancellable> tick_;
    bool resamplePending_ = false;
    std::uint64_t generation_ = 0;
    // What closures hold weakly instead of the engine; reset by the destructor.
    std::shared_ptr<DetectionEngine*> self_;
    // How the tick and the watcher's events reach the main thread: through the scheduler
    // while the engine lives, not at all afterwards. Closures on other threads hold this,
    // never the scheduler itself, so the scheduler (and the queue thread it may own) is
    // never released on one of its own threads.
    struct MainHop {
        std::mutex lock;
        DetectionScheduling* scheduler = nullptr;
        void post(std::function<void()> body);
    };
    std::shared_ptr<MainHop> hop_;
};

} // namespace velkaro
