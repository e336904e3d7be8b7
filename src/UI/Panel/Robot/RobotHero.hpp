#pragma once

#include "UI/Panel/HeroView.hpp"
#include "UI/Panel/PanelContext.hpp"
#include "UI/Panel/Robot/RobotFigure.hpp"

#include <QPainterPath>

namespace velkaro {

// The mascot in the hero: the figure of a pose's look, `size` points on a side. It sets the
// context's `robotUnit` to size ÷ 100 for the figure. A change of pose comes in with the
// state-change spring, or at once while reduce motion is on (and for the first pose).
// Clicks inside the tap target, the square's continuous rounded outline of corner radius
// 0.225 × size, count as taps, which the figure answers with a blink; with reduce motion on
// they count for nothing. Assistive technologies do not see the mascot. Main thread only.
class RobotHero final : public HeroMascot {
  public:
    explicit RobotHero(PanelContext& context, double size = HeroMascot::side, QWidget* parent = nullptr);

    void setPose(const HeroPose& pose) override;

    [[nodiscard]] double size() const { return size_; }
    // Taps counted while this view lives.
    [[nodiscard]] int taps() const { return taps_; }
    // Where a click counts as a tap, in the view's coordinates.
    [[nodiscard]] QPainterPath tapTarget() const;
    [[nodiscard]] RobotFigure& figure() { return *figure_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    PanelContext& context_;
    double size_;
    RobotFigure* figure_;
    bool posed_ = false;
    bool pressedInside_ = false;
    int taps_ = 0;
};

} // namespace velkaro
