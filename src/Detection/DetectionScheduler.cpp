/*
 * Runs timed work on a detection queue, passes results to the main queue, and reports file changes
 * and process exits through a single callback. Each call of watch() compares the wanted sets with
 * what is armed, so unchanged watches carry on undisturbed. Events hold the shared state weakly
 * and read the callback under its lock, so they do nothing once the watcher is gone.
 */
#include "Detection/DetectionScheduler.hpp"

namespace velkaro {
namespace {

class Token final : public DetectionCancellable {
public:
    explicit Token(TimerHandle timer) : timer_(std::move(timer)) {}
    void cancel() override { timer_.cancel(); }

private:
    TimerHandle timer_;
};

} // namespace

// queue_ is bound to *ownQueue_, so ownQueue_ must be declared before it in the class: members are
// initialised in declaration order.
DispatchDetectionScheduler::DispatchDetectionScheduler(TaskQueue& mainQueue)
    : ownQueue_(std::make_unique<ThreadQueue>("com.velkaro.app.detection")), queue_(*ownQueue_), main_(mainQueue) {}

// ownQueue_ stays empty here; the caller's queues must outlive the scheduler.
DispatchDetectionScheduler::DispatchDetectionScheduler(TaskQueue& detectionQueue, TaskQueue& mainQueue)
    : queue_(detectionQueue), main_(mainQueue) {}

// The leeway is ignored: 2 s with 0.2 s of leeway is posted for 2 s.
std::shared_ptr<DetectionCancellable> DispatchDetectionScheduler::schedule(double after, double /*leeway*/,
                                                                           std::function<void()> body) {
    return std::make_shared<Token>(queue_.postAfter(after, std::move(body)));
}

void DispatchDetectionScheduler::onMain(std::function<void()> body) { main_.post(std::move(body)); }

SystemDetectionWatcher::SystemDetectionWatcher()
    : queue_("com.velkaro.app.detection.watch"), shared_(std::make_shared<Shared>()) {}

SystemDetectionWatcher::~SystemDetectionWatcher() { stop(); }

// The callback is copied under the lock but called outside it, so that it may itself call watch()
// or stop(). It can therefore still run once just after stop().
void SystemDetectionWatcher::fire(const std::weak_ptr<Shared>& weak) {
    auto shared = weak.lock();
    if (!shared) return;
    std::function<void()> onEvent;
    {
        std::lock_guard lock(shared->lock);
        onEvent = shared->onEvent;
    }
    if (onEvent) onEvent();
}

void SystemDetectionWatcher::watch(const std::set<std::string>& files, const std::set<ProcessIdentity>& processes,
                                   std::function<void()> onEvent) {
    std::lock_guard lock(shared_->lock);
    // Watches that are kept use the new callback too, since fire looks it up at each event.
    shared_->onEvent = std::move(onEvent);
    const std::weak_ptr<Shared> weak = shared_;

    for (auto it = shared_->files.begin(); it != shared_->files.end();) {
        if (files.contains(it->first)) {
            ++it;
            continue;
        }
        it->second->cancel();
        it = shared_->files.erase(it);
    }
    for (const auto& path : files) {
        if (shared_->files.contains(path)) continue;
        auto watch = FileWatch::make(path, queue_, /*retryInterval=*/0.5, [weak](FileWatch::Event) { fire(weak); });
        watch->start();
        shared_->files.emplace(path, std::move(watch));
    }

    for (auto it = shared_->processes.begin(); it != shared_->processes.end();) {
        if (processes.contains(it->first)) {
            ++it;
            continue;
        }
        it->second.cancel();
        it = shared_->processes.erase(it);
    }
    for (const auto& identity : processes) {
        if (shared_->processes.contains(identity)) continue;
        auto source = queue_.loop().watchProcessExit(identity.pid, [weak] { fire(weak); });
        if (!source) {
            // The process is gone already: that is its exit, reported once.
            queue_.post([weak] { fire(weak); });
            // The empty handle is stored as well, so the next watch() finds this identity and does
            // not report the exit again. The report above is posted because fire takes the lock
            // held here.
            source = SourceHandle();
        }
        shared_->processes.emplace(identity, *source);
    }
}

void SystemDetectionWatcher::stop() {
    std::lock_guard lock(shared_->lock);
    for (auto& [path, watch] : shared_->files) watch->cancel();
    shared_->files.clear();
    for (auto& [identity, source] : shared_->processes) source.cancel();
    shared_->processes.clear();
    // Events already queued then find nothing to call, while shared_ remains for a later watch().
    shared_->onEvent = nullptr;
}

// Processes that were already gone when added count too, until a later call drops them.
std::pair<std::size_t, std::size_t> SystemDetectionWatcher::counts() const {
    std::lock_guard lock(shared_->lock);
    return {shared_->files.size(), shared_->processes.size()};
}

} // namespace velkaro
