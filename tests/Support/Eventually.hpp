#pragma once

#include "Support/HangGuard.hpp"

#include <chrono>
#include <functional>
#include <thread>

namespace velkaro::testing {

// Polls `condition` every 10 ms for at most `seconds` (the hang guard; see `waitEnd`), for what
// another process or thread brings about on its own time (a mock dropping a closed lock, a
// child writing a file). Returns whether it held; it is asked once more at the end.
inline bool eventually(const std::function<bool()>& condition, double seconds = hangGuardSeconds) {
    const auto end = waitEnd(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

} // namespace velkaro::testing
