#pragma once

#include "Detection/ProcessInfo.hpp"
#include "Detection/Readers/FileWatch.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/Queue.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

namespace velkaro {

class DetectionCancellable {
public:
    virtual ~DetectionCancellable() = default;
    // A body that has not started will not run; cancelling again does nothing more.
    virtual void cancel() = 0;
};

// The detection engine's background queue, one-shot timers and hop to the main thread.
class DetectionScheduling {
public:
    virtual ~DetectionScheduling() = default;
    // Runs `body` once on the detection queue after `after` seconds.
    virtual std::shared_ptr<DetectionCancellable> schedule(double after, double leeway, std::function<void()> body) = 0;
    // Runs `body` on the main thread; returns at once.
    virtual void onMain(std::function<void()> body) = 0;
};

// Timers on the serial queue "com.velkaro.app.detection" (its own thread, or a queue the
// caller gives, such as a manual loop's in tests), bodies hopping to the main queue.
// Timers have no leeway on Linux: timerfd fires on time.
class DispatchDetectionScheduler final : public DetectionScheduling {
public:
    explicit DispatchDetectionScheduler(TaskQueue& mainQueue);
    DispatchDetectionScheduler(TaskQueue& detectionQueue, TaskQueue& mainQueue);

    std::shared_ptr<DetectionCancellable> schedule(double after, double leeway, std::function<void()> body) override;
    void onMain(std::function<void()> body) override;

    [[nodiscard]] TaskQueue& queue() { return queue_; }

private:
    std::unique_ptr<ThreadQueue> ownQueue_;
    TaskQueue& queue_;
    TaskQueue& main_;
};

// The file paths and agent processes whose change brings the next sample forward.
class DetectionWatching {
public:
    virtual ~DetectionWatching() = default;
    virtual void watch(const std::set<std::string>& files, const std::set<ProcessIdentity>& processes,
                       std::function<void()> onEvent) = 0;
    virtual void stop() = 0;
};

// One `FileWatch` per path and one process-exit source (pidfd) per process identity, all
// delivering on the serial queue "com.velkaro.app.detection.watch". A `watch` call only
// cancels what left the sets and creates what joined them. The event function is called
// outside the lock, so it may call `watch` again.
class SystemDetectionWatcher final : public DetectionWatching {
public:
    SystemDetectionWatcher();
    ~SystemDetectionWatcher() override;

    void watch(const std::set<std::string>& files, const std::set<ProcessIdentity>& processes,
               std::function<void()> onEvent) override;
    void stop() override;

    // For tests: how many file watches and process sources are held.
    [[nodiscard]] std::pair<std::size_t, std::size_t> counts() const;

private:
    // Held strongly by the watcher and weakly by every handler.
    struct Shared {
        std::mutex lock;
        std::function<void()> onEvent;
        std::map<std::string, std::shared_ptr<FileWatch>> files;
        std::map<ProcessIdentity, SourceHandle> processes;
    };
    static void fire(const std::weak_ptr<Shared>& weak);

    ThreadQueue queue_;
    std::shared_ptr<Shared> shared_;
};

} // namespace velkaro

