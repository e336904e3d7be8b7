#pragma once

#include "UI/Panel/FrameTicker.hpp"
#include "UI/Panel/Timing.hpp"

#include <QWidget>

#include <functional>
#include <optional>

namespace velkaro {

// A number a widget lays out or paints by (a height, an opacity, a turn, a fill width),
// moving on the frame ticker's media clock. While it moves and its widget is visible each
// frame calls `onFrame` (by default the widget's update()). With reduce motion on every
// change lands at once. Main thread only.
class AnimatedValue final : public FrameClient {
  public:
    AnimatedValue(QWidget& owner, double initial, FrameTicker& ticker = FrameTicker::shared());
    ~AnimatedValue() override;
    AnimatedValue(const AnimatedValue&) = delete;
    AnimatedValue& operator=(const AnimatedValue&) = delete;

    // The value shown now.
    [[nodiscard]] double value() const;
    [[nodiscard]] double target() const { return to_; }
    [[nodiscard]] bool isMoving() const;

    // Moves from the value shown now to `target` with `timing`. A move to the current
    // target changes nothing.
    void animateTo(double target, const Timing& timing);
    // Lands on `target` at once, ending a running move.
    void setValue(double target);

    void setOnFrame(std::function<void()> onFrame) { onFrame_ = std::move(onFrame); }

    [[nodiscard]] bool wantsFrames(double now) const override;
    void frame(double now) override;

  private:
    [[nodiscard]] double valueAt(double now) const;

    QWidget& owner_;
    FrameTicker& ticker_;
    double from_;
    double to_;
    double begin_ = 0.0;
    std::optional<Timing> timing_;
    std::function<void()> onFrame_;
};

} // namespace velkaro
