#pragma once

#include "Support/HangGuard.hpp"

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <functional>
#include <thread>

namespace velkaro::testing {

// Runs Qt's loop until `done()` holds or `seconds` (the hang guard; see `waitEnd`) have
// passed, for tests that wait on an X server, a tray or another process while the
// application answers them. Returns whether `done()` held.
inline bool spinUntil(const std::function<bool()>& done, double seconds = hangGuardSeconds) {
    const auto end = waitEnd(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace velkaro::testing
