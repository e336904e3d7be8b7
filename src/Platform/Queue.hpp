#pragma once

#include "Platform/Clocks.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace velkaro {

// A handle to a task scheduled for later. Copies share the task; cancelling any copy
// keeps the task from running if it has not started yet. A default handle refers to
// nothing. Dropping a handle does not cancel its task.
class TimerHandle {
public:
    TimerHandle() = default;

    void cancel() const {
        if (state_) state_->store(true);
    }
    // True once the task has run or was cancelled: it will not run (again).
    [[nodiscard]] bool done() const { return state_ && state_->load(); }
    // True while the task is yet to run: made, neither run nor cancelled.
    [[nodiscard]] bool pending() const { return state_ && !state_->load(); }

    // Made by queue implementations: the flag their task checks, and sets, before running.
    static TimerHandle make() { return TimerHandle(std::make_shared<std::atomic<bool>>(false)); }
    [[nodiscard]] const std::shared_ptr<std::atomic<bool>>& flag() const { return state_; }

private:
    explicit TimerHandle(std::shared_ptr<std::atomic<bool>> state) : state_(std::move(state)) {}
    std::shared_ptr<std::atomic<bool>> state_;
};

// A serial queue: tasks run one at a time, in the order they became due. `post` and
// `postAfter` may be called from any thread.
class TaskQueue {
public:
    using Task = std::function<void()>;
    virtual ~TaskQueue() = default;

    virtual void post(Task task) = 0;
    // Runs `task` once `seconds` have passed on the awake clock (time asleep does not count).
    virtual TimerHandle postAfter(double seconds, Task task) = 0;
    // True while the calling thread is running a task of this queue.
    [[nodiscard]] virtual bool isCurrent() const = 0;
    [[nodiscard]] virtual const std::string& label() const = 0;
};

// The queue of the main thread, which also runs timers at wall-clock dates (ends that
// are stated as dates, such as the end of a pause, follow a clock change).
class MainQueue : public TaskQueue {
public:
    virtual TimerHandle postAtDate(Date date, Task task) = 0;
};

// A handle to a file-descriptor source. Cancelling it (from any thread) keeps its
// callback from running again; a callback already running is not interrupted. Dropping
// the handle does not cancel the source. A default handle refers to nothing.
class SourceHandle {
public:
    SourceHandle() = default;
    void cancel() const;

    // For implementations of `ReadableWatching`: the flag their callback checks on its
    // thread before running, and how a cancel takes the source out of their loop.
    struct State {
        std::atomic<bool> cancelled{false};
        std::function<void()> removeFromLoop; // set once the source is in the loop
        std::mutex mutex;
    };
    static SourceHandle make() { return SourceHandle(std::make_shared<State>()); }
    [[nodiscard]] const std::shared_ptr<State>& state() const { return state_; }

private:
    explicit SourceHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

inline void SourceHandle::cancel() const {
    if (!state_) return;
    std::function<void()> remove;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled.exchange(true)) return;
        remove = std::move(state_->removeFromLoop);
    }
    if (remove) remove();
}

// Readable file descriptors, watched for the thread of a queue (the main loop's epoll,
// or the GUI toolkit's own loop).
class ReadableWatching {
public:
    virtual ~ReadableWatching() = default;
    // Calls `onReadable` on the watching thread each time `fd` is readable
    // (level-triggered) until the handle is cancelled. The caller keeps `fd` open until
    // then.
    virtual SourceHandle watchReadable(int fd, std::function<void()> onReadable) = 0;
};

} // namespace velkaro
