#pragma once

#include "Platform/Clocks.hpp"
#include "Platform/Published.hpp"
#include "Platform/Queue.hpp"
#include "UI/Panel/FrameTicker.hpp"

#include <optional>

namespace velkaro {

// What the views of one panel share besides their data: where time comes from (the main
// queue, the clocks, the frame ticker) and the three things every picture asks before it
// moves: whether the panel window is on screen (`panelIsOpen`, true unless someone says
// otherwise, so a panel shown anywhere else counts as open), a frozen moment at which
// time-dependent pictures draw still (`panelFrozenTime`, none unless set), and the
// desktop's reduce-motion setting (`ReduceMotion::isOn()`). It also carries the mascot's
// size unit (`robotUnit`: a mascot figure is 100 × unit points on a side), set by the view
// that shows the mascot and 1 unless set. Made by the panel view and handed by reference to
// the views inside it; it must outlive them. Main thread only.
class PanelContext {
  public:
    struct Services {
        MainQueue& main;
        const Clocks& clocks; // the wall clock gives the panel's dates
        FrameTicker& ticker = FrameTicker::shared();
    };
    struct Values {
        bool panelIsOpen = true;
        std::optional<double> panelFrozenTime{}; // a media time
        bool reduceMotion = false;
        double robotUnit = 1.0;
        bool operator==(const Values&) const = default;
    };

    explicit PanelContext(Services services);
    ~PanelContext();
    PanelContext(const PanelContext&) = delete;
    PanelContext& operator=(const PanelContext&) = delete;

    [[nodiscard]] MainQueue& main() const { return services_.main; }
    [[nodiscard]] const Clocks& clocks() const { return services_.clocks; }
    [[nodiscard]] FrameTicker& ticker() const { return services_.ticker; }

    [[nodiscard]] bool panelIsOpen() const { return values_.value().panelIsOpen; }
    void setPanelIsOpen(bool open);
    [[nodiscard]] std::optional<double> panelFrozenTime() const { return values_.value().panelFrozenTime; }
    void setPanelFrozenTime(std::optional<double> time);
    [[nodiscard]] bool reduceMotion() const { return values_.value().reduceMotion; }
    [[nodiscard]] double robotUnit() const { return values_.value().robotUnit; }
    void setRobotUnit(double unit);

    // Whether pictures may move now: open, nothing frozen, motion not reduced.
    [[nodiscard]] bool moves() const { return panelIsOpen() && !panelFrozenTime() && !reduceMotion(); }

    // Subscribers hear each change of any of the values, before it is stored.
    [[nodiscard]] Observable<Values>& changes() { return values_; }

  private:
    void change(Values next);

    Services services_;
    Published<Values> values_;
    Observable<bool>::Subscription reduceMotionSubscription_;
};

} // namespace velkaro
