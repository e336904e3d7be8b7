#pragma once

#include "Platform/EventLoop.hpp"
#include "Platform/Queue.hpp"
#include "Platform/X11Connection.hpp"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace velkaro {

// A thread of its own for X11 work that may wait on the server for as long as another client
// holds it grabbed or it does not answer, so that no other thread waits. Its tasks run in the
// order they were posted, its readable sources on its own loop, and the X connections its
// tasks open are cut when it ends (see `X11Cutoff`), so that ending it waits on no server.
class X11Thread {
  public:
    // `label` names the thread.
    explicit X11Thread(std::string label);
    // Ends the thread as `end()` does unless it was ended.
    ~X11Thread();
    X11Thread(const X11Thread&) = delete;
    X11Thread& operator=(const X11Thread&) = delete;

    // From any thread; tasks posted after `end` never run.
    void post(std::function<void()> task) { loop_->post(std::move(task)); }
    TimerHandle postAfter(double seconds, std::function<void()> task) {
        return loop_->postAfter(seconds, std::move(task));
    }
    // Sources watched on the thread: use and cancel them there.
    [[nodiscard]] ReadableWatching& watching() { return *loop_; }
    [[nodiscard]] bool isCurrent() const { return loop_->isCurrent(); }

    // Ends the thread from another one: waits at most `graceSeconds` for the tasks posted so
    // far to run (for requests that should reach the server before the end, such as a
    // setting given back), then cuts the thread's connections, runs the tasks still queued
    // (their connections broken, they end at once) and `last`, where the work's state goes
    // on its own thread (cancel its timers there: one due at that moment may still run), and
    // joins it. Once; later calls do nothing.
    void end(std::function<void()> last = {}, double graceSeconds = 0);

  private:
    std::unique_ptr<EventLoop> loop_;
    X11Cutoff cutoff_;
    std::thread thread_;
};

// Reads made on an `X11Thread` on request from the main thread, one at a time, each answer
// handed to `answered` on `main`. A request while a read is under way makes one more read
// after it (however many came meanwhile), so an answer is never older than the last request
// by more than the read under way, and a server that does not answer holds no more than one
// read. Main thread only. `read` runs on the thread: end the thread before this object goes.
// `answered` never runs after this object is gone.
template <typename Value> class X11Reads {
  public:
    X11Reads(X11Thread& thread, TaskQueue& main, std::function<Value()> read,
             std::function<void(Value)> answered)
        : thread_(thread), main_(main), read_(std::move(read)),
          inbox_(std::make_shared<Inbox>(Inbox{.answered = std::move(answered)})) {}

    void request() {
        if (inbox_->underWay) {
            inbox_->again = true;
            return;
        }
        inbox_->underWay = true;
        thread_.post([read = &read_, &main = main_, weak = std::weak_ptr<Inbox>(inbox_), self = this] {
            Value value = (*read)();
            main.post([weak, self, value = std::move(value)]() mutable {
                const auto inbox = weak.lock();
                if (!inbox) return; // the object is gone
                inbox->underWay = false;
                inbox->answered(std::move(value));
                if (std::exchange(inbox->again, false)) self->request();
            });
        });
    }
    [[nodiscard]] bool underWay() const { return inbox_->underWay; }

  private:
    struct Inbox {
        std::function<void(Value)> answered;
        bool underWay = false;
        bool again = false;
    };

    X11Thread& thread_;
    TaskQueue& main_;
    std::function<Value()> read_;
    std::shared_ptr<Inbox> inbox_;
};

} // namespace velkaro
