#pragma once

#include "Platform/Queue.hpp"
#include "Platform/UniqueFd.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velkaro {

// An epoll loop: tasks, awake-clock timers (timerfd on CLOCK_MONOTONIC), wall-date timers
// (timerfd on CLOCK_REALTIME, re-evaluated when the clock is set), and readable-fd sources.
// `post`, `postAfter`, `postAtDate`, `watchReadable` and `stop` may be called from any
// thread; everything runs on the thread inside `run()`.
class EventLoop final : public MainQueue, public ReadableWatching {
public:
    explicit EventLoop(std::string label = "main");
    ~EventLoop() override;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    void post(Task task) override;
    TimerHandle postAfter(double seconds, Task task) override;
    TimerHandle postAtDate(Date date, Task task) override;
    [[nodiscard]] bool isCurrent() const override;
    [[nodiscard]] const std::string& label() const override { return label_; }

    // Runs tasks and sources until `stop()`. Returns false when the loop could not be set up.
    bool run();
    void stop();

    // Calls `onReadable` on the loop's thread each time `fd` is readable (level-triggered)
    // until the handle is cancelled. The caller keeps `fd` open until then.
    SourceHandle watchReadable(int fd, std::function<void()> onReadable) override;

    // Calls `onExit` once, on the loop's thread, when process `pid` exits (pidfd). Nothing
    // when the process cannot be watched (it has gone already: call `onExit` yourself if
    // that matters).
    [[nodiscard]] std::optional<SourceHandle> watchProcessExit(pid_t pid, std::function<void()> onExit);

    // Calls `onSignal` on the loop's thread for each delivery of one of `numbers`
    // (signalfd). The signals must be blocked in every thread first: see `blockSignals`.
    [[nodiscard]] std::optional<SourceHandle> watchSignals(const std::vector<int>& numbers,
                                                           std::function<void(int)> onSignal);

private:
    struct Timer {
        Task task;
        TimerHandle handle;
    };
    using TimerKey = std::pair<double, std::uint64_t>;
    struct FdSource {
        int fd;
        bool ownsFd;
        std::function<void()> callback;
        std::shared_ptr<SourceHandle::State> state;
    };

    void wake();
    void rearm();
    void runDueTimers();
    SourceHandle addSource(int fd, bool ownsFd, std::function<void()> callback);
    void removeSource(std::uint64_t token);

    std::string label_;
    int epoll_ = -1;
    int wakeFd_ = -1;
    int monotonicTimer_ = -1;
    int wallTimer_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<std::thread::id> runner_{};

    std::mutex mutex_;
    std::vector<Task> ready_;
    std::map<TimerKey, Timer> awakeTimers_;
    std::map<TimerKey, Timer> wallTimers_;
    std::uint64_t nextSequence_ = 0;

    // Loop thread only.
    std::map<std::uint64_t, FdSource> sources_;
    std::uint64_t nextToken_ = 16;
};

// Names the calling thread after `label` as the kernel and the tools that read it show it
// (its `comm`, at most 15 bytes): the application's reverse-domain prefix left out
// ("com.velkaro.app.detection" is "detection"), the rest cut to 15 bytes. A thread that is
// not named keeps its process's name, so that nothing tells it from the main thread.
void nameThisThread(std::string_view label);

// A serial queue with its own thread running an `EventLoop`, the thread named after the
// label. The destructor stops the loop after the running task and joins the thread; tasks
// not yet run are dropped. It may also be destroyed by one of its own tasks: the thread then
// finishes that task and ends on its own.
class ThreadQueue final : public TaskQueue {
public:
    explicit ThreadQueue(std::string label);
    ~ThreadQueue() override;
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    void post(Task task) override { loop_->post(std::move(task)); }
    TimerHandle postAfter(double seconds, Task task) override { return loop_->postAfter(seconds, std::move(task)); }
    [[nodiscard]] bool isCurrent() const override { return loop_->isCurrent(); }
    [[nodiscard]] const std::string& label() const override { return loop_->label(); }
    EventLoop& loop() { return *loop_; }

private:
    std::shared_ptr<EventLoop> loop_; // shared with the thread, which may outlive this object
    std::thread thread_;
};

// Reports steps of the wall clock (a clock set by hand, by network time, a time-zone tool):
// a timerfd on CLOCK_REALTIME armed far ahead with TFD_TIMER_CANCEL_ON_SET, whose read
// fails with ECANCELED after each step. `onChange` runs on the watching thread, once per
// step noticed; an ordinary read (the far date reached) is no change. Stops when the
// object goes.
class ClockChangeSource {
public:
    using Read = ssize_t (*)(int fd, void* buffer, size_t size);

    // Watches `timerFd` (from `openTimer()`) through `watcher`, reading it with `read`.
    ClockChangeSource(ReadableWatching& watcher, UniqueFd timerFd, std::function<void()> onChange,
                      Read read = ::read);
    ~ClockChangeSource();
    ClockChangeSource(const ClockChangeSource&) = delete;
    ClockChangeSource& operator=(const ClockChangeSource&) = delete;

    // An armed timer; invalid when the system has none to give.
    [[nodiscard]] static UniqueFd openTimer();

private:
    UniqueFd fd_;
    SourceHandle source_;
};

// Calls `onSignal` on `watcher`'s thread for each delivery of one of `numbers` (signalfd,
// closed when the source is cancelled and its callback let go). The signals must be
// blocked in every thread first: see `blockSignals`.
[[nodiscard]] std::optional<SourceHandle> watchSignals(ReadableWatching& watcher, const std::vector<int>& numbers,
                                                       std::function<void(int)> onSignal);

// Blocks the signals `numbers` in the calling thread (and so in the threads it starts
// afterwards), so that a signalfd can receive them. Call it in main() before any thread
// starts.
void blockSignals(const std::vector<int>& numbers);

} // namespace velkaro
