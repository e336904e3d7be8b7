#pragma once

#include "Platform/Clocks.hpp"
#include "Platform/Queue.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velkaro {

// Decides what a reopen of the running application (the desktop activating it again)
// does. A reopen within 1 s after the user responded to a notification is the one the
// click itself causes, and does nothing. Otherwise the settings open 0.4 s later, unless
// a notification response comes first, and only for the last of several quick reopens.
// Times are the awake clock's (system uptime). On the main queue's thread only; a
// pending opening dies with the gate.
class ReopenGate {
public:
    ReopenGate(TaskQueue& queue, const Clocks& clocks, std::function<void()> openSettings);
    ReopenGate(const ReopenGate&) = delete;
    ReopenGate& operator=(const ReopenGate&) = delete;

    // The user responded to a notification at `uptime`.
    void notificationResponded(double uptime);
    void reopen();

    static constexpr double clickWindow = 1.0;
    static constexpr double settleDelay = 0.4;

private:
    struct State {
        std::optional<double> lastClick;
        std::optional<std::uint64_t> pending; // the number of the reopen waiting to open
        std::uint64_t reopens = 0;
        std::function<void()> openSettings;
    };

    TaskQueue& queue_;
    const Clocks& clocks_;
    std::shared_ptr<State> state_;
};

} // namespace velkaro
