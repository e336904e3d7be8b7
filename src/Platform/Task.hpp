#pragma once

#include "Platform/Queue.hpp"

#include <coroutine>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velkaro {

// A coroutine task for work that lives on one queue's thread (the main queue). It starts
// when it is awaited or started, runs on the thread that starts it, and suspends only at
// awaits of the kinds below, each of which resumes it by a post to the queue it names, so
// the code between two awaits always runs as one task of that queue. A task is awaited
// once, or started once and then finishes on its own; one that is neither never runs.
// Exceptions are not used: a coroutine that throws ends the process.
//
// GCC 12 destroys some temporaries of a `co_await` expression twice (lambdas and braced
// aggregates among them): await only named objects or the results of plain calls whose
// arguments are not such temporaries.
template <class T = void> class Task;

namespace task_detail {

template <class T> struct Result {
    std::optional<T> value;
    template <class U> void return_value(U&& result) { value.emplace(std::forward<U>(result)); }
    T take() { return std::move(*value); }
};
template <> struct Result<void> {
    void return_void() {}
    void take() {}
};

template <class T> struct Promise : Result<T> {
    std::coroutine_handle<> continuation;
    bool detached = false;

    Task<T> get_return_object();
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct Final {
        bool await_ready() noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> handle) noexcept {
            auto& promise = handle.promise();
            if (promise.continuation) return promise.continuation;
            if (promise.detached) handle.destroy();
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { std::abort(); }
};

} // namespace task_detail

template <class T> class [[nodiscard]] Task {
  public:
    using promise_type = task_detail::Promise<T>;

    Task() = default;
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    // Runs the task on the calling thread up to its first suspension and lets it finish
    // on its own; its result is dropped.
    void start() && {
        if (!handle_) return;
        auto handle = std::exchange(handle_, {});
        handle.promise().detached = true;
        handle.resume();
    }

    bool await_ready() const noexcept { return !handle_ || handle_.done(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle_.promise().continuation = awaiting;
        return handle_;
    }
    T await_resume() { return handle_.promise().take(); }

  private:
    void reset() {
        if (handle_) handle_.destroy();
        handle_ = {};
    }
    std::coroutine_handle<promise_type> handle_;
};

template <class T> Task<T> task_detail::Promise<T>::get_return_object() {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

// Awaits a callback-style operation: `begin` receives the completion, which may be called
// on any thread, exactly once. The awaiting task resumes on `queue` with the value given.
template <class R> class Completion {
  public:
    Completion(TaskQueue& queue, std::function<void(std::function<void(R)>)> begin)
        : queue_(queue), begin_(std::move(begin)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) {
        auto begin = std::move(begin_);
        begin([this, awaiting, &queue = queue_](R result) mutable {
            auto value = std::make_shared<R>(std::move(result));
            queue.post([this, awaiting, value] {
                result_.emplace(std::move(*value));
                awaiting.resume();
            });
        });
    }
    R await_resume() { return std::move(*result_); }

  private:
    TaskQueue& queue_;
    std::function<void(std::function<void(R)>)> begin_;
    std::optional<R> result_;
};

// Lets a waiting task go early. Used on the queue's thread only.
class Cancellation {
  public:
    void cancel() {
        cancelled_ = true;
        if (auto wake = std::exchange(wake_, nullptr)) wake();
    }
    [[nodiscard]] bool cancelled() const { return cancelled_; }
    void onCancel(std::function<void()> wake) { wake_ = std::move(wake); }

  private:
    bool cancelled_ = false;
    std::function<void()> wake_;
};

// Waits `seconds` of awake time on `queue`; a cancellation ends the wait early (at once
// when it was cancelled before). Resumes on `queue` either way, never twice.
class Sleep {
  public:
    Sleep(TaskQueue& queue, double seconds, std::shared_ptr<Cancellation> cancellation = {})
        : queue_(queue), seconds_(seconds), cancellation_(std::move(cancellation)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) {
        auto resumed = std::make_shared<bool>(false);
        auto resume = [awaiting, resumed] {
            if (std::exchange(*resumed, true)) return;
            awaiting.resume();
        };
        if (cancellation_ && cancellation_->cancelled()) {
            queue_.post(resume);
            return;
        }
        TimerHandle timer = queue_.postAfter(seconds_, resume);
        if (cancellation_)
            cancellation_->onCancel([timer, resume, &queue = queue_] {
                timer.cancel();
                queue.post(resume);
            });
    }
    void await_resume() const noexcept {}

  private:
    TaskQueue& queue_;
    double seconds_;
    std::shared_ptr<Cancellation> cancellation_;
};

} // namespace velkaro
