#pragma once

#include "Platform/Queue.hpp"

#include <functional>
#include <future>

namespace velkaro::testing {

// Runs `body` on `queue` and waits until it has run. Never call it from a task of `queue`
// itself: it would wait for ever.
inline void runOn(TaskQueue& queue, const std::function<void()>& body) {
    std::promise<void> done;
    queue.post([&] {
        body();
        done.set_value();
    });
    done.get_future().wait();
}

} // namespace velkaro::testing
