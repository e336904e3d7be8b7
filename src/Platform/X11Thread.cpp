/*
 * Runs an event loop on its own thread and ends it in order: grace wait, cut, last task, join.
 */
#include "Platform/X11Thread.hpp"

#include <chrono>
#include <future>

namespace velkaro {

X11Thread::X11Thread(std::string label) : loop_(std::make_unique<EventLoop>(std::move(label))) {
    thread_ = std::thread([this] {
        nameThisThread(loop_->label());
        cutoff_.adoptThisThread();
        loop_->run();
    });
}

X11Thread::~X11Thread() {
    end();
}

void X11Thread::end(std::function<void()> last, double graceSeconds) {
    if (!thread_.joinable()) return;
    if (graceSeconds > 0) {
        // Shared with the task, which may run after the wait has timed out.
        auto reached = std::make_shared<std::promise<void>>();
        auto future = reached->get_future();
        loop_->post([reached] { reached->set_value(); });
        (void)future.wait_for(std::chrono::duration<double>(graceSeconds));
    }
    // Must precede the join: a task blocked on the server would keep the loop from stopping.
    cutoff_.cut();
    loop_->post([loop = loop_.get(), last = std::move(last)] {
        if (last) last();
        loop->stop();
    });
    thread_.join();
}

} // namespace velkaro
