#pragma once

#include "Platform/Clocks.hpp"
#include "Platform/Published.hpp"
#include "Platform/Queue.hpp"
#include "UI/Panel/PanelContext.hpp"

#include <functional>

namespace velkaro {

// Gives the panel's content the current date: at once, then once a second while the
// panel is open, and nothing more while it is closed. Opening it again gives the date at
// once and ticks on; closing it cancels the pending tick, so a closed panel schedules
// nothing. The dates are the context's wall clock. Main thread only.
class PanelClock {
  public:
    PanelClock(PanelContext& context, std::function<void(Date)> content);
    ~PanelClock();
    PanelClock(const PanelClock&) = delete;
    PanelClock& operator=(const PanelClock&) = delete;

    static constexpr double interval = 1.0; // seconds

    // Gives the content the current date now, as a new snapshot needs; the ticks go on.
    void evaluate();
    [[nodiscard]] bool isTicking() const { return pending_.flag() && !pending_.done(); }

  private:
    void openChanged(bool open);
    void schedule();

    PanelContext& context_;
    std::function<void(Date)> content_;
    TimerHandle pending_;
    Observable<PanelContext::Values>::Subscription subscription_;
};

} // namespace velkaro
