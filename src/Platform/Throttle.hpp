#pragma once

#include "Platform/Clocks.hpp"
#include "Platform/Queue.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace velkaro {

// Turns a stream of "something changed" into at most one delivery per `interval` seconds
// of the awake clock, on `queue`. The first change after a quiet interval is delivered
// at once (as a task of `queue`); changes within the interval after a delivery are merged
// into one delivery at its end, so the last change is always followed by a delivery,
// which reads the state as it is then. Used on the queue's thread only; a delivery still
// waiting when the object goes never runs.
class Throttle {
public:
    Throttle(TaskQueue& queue, double interval, std::function<void()> deliver,
             const Clocks& clocks = SystemClocks::shared());
    ~Throttle();
    Throttle(const Throttle&) = delete;
    Throttle& operator=(const Throttle&) = delete;

    void changed();

private:
    struct State {
        std::function<void()> deliver;
        std::optional<double> lastDelivery; // awake clock
        TimerHandle waiting;
    };

    TaskQueue& queue_;
    double interval_;
    const Clocks& clocks_;
    std::shared_ptr<State> state_;
};

} // namespace velkaro
