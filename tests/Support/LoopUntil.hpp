#pragma once

#include "Platform/EventLoop.hpp"
#include "Support/HangGuard.hpp"

#include <functional>
#include <memory>

namespace velkaro::testing {

// Runs `loop` on the calling thread until `done()` holds (checked every 10 ms and after
// each check's turn) or `seconds` have passed (the hang guard). Returns whether `done()` held.
inline bool loopUntil(EventLoop& loop, const std::function<bool()>& done, double seconds = hangGuardSeconds) {
    bool met = done();
    if (met) return true;
    auto check = std::make_shared<std::function<void()>>();
    // Copies left in the loop after this call find the check gone and do nothing.
    *check = [&loop, &done, &met, weak = std::weak_ptr<std::function<void()>>(check)] {
        auto again = weak.lock();
        if (!again) return;
        if (done()) {
            met = true;
            loop.stop();
            return;
        }
        loop.postAfter(0.01, *again);
    };
    loop.post(*check);
    const TimerHandle limit = loop.postAfter(seconds, [&loop] { loop.stop(); });
    loop.run();
    limit.cancel();
    check.reset();
    return met;
}

} // namespace velkaro::testing
