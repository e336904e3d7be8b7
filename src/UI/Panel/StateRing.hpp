#pragma once

#include "UI/Panel/Model/PanelState.hpp"
#include "UI/Panel/MotionView.hpp"
#include "UI/Panel/PanelContext.hpp"

#include <QWidget>

#include <optional>

namespace velkaro {

// The ring around an agent's logo tile, drawn by one shape layer: a continuous rounded
// square (corner radius 10.25) just inside the view, inset by half its 1.5-pixel line.
// Working: a brand-blue arc of three quarters of the outline, turning once every 1.4 s
// while it moves. Waiting: the whole outline in the waiting amber, breathing between 0.4
// and 1.0 every 2 s while it moves. Idle: nothing. Still frames: the arc at an eighth of a
// turn and full opacity, or what the loop would show at a frozen time. The loops run on
// the media clock, so every ring of the panel turns and breathes in step.
class RingView : public MotionView {
  public:
    static constexpr double cornerRadius = 10.25;
    static constexpr double lineWidth = 1.5;
    static constexpr double fadeDuration = 0.25; // of a change of state while moving

    // The ring last asked for.
    struct Shown {
        PanelRow::State state = PanelRow::State::idle;
        bool moves = false;
        std::optional<double> frozenTime{};
        bool operator==(const Shown&) const = default;
    };

    explicit RingView(QWidget* parent = nullptr, FrameTicker& ticker = FrameTicker::shared());

    // Shows `state`, moving or as a still frame (at `frozenTime` when set). The same ring
    // again draws nothing. A change of state while the new ring moves fades the old ring
    // out over `fadeDuration` in a layer beside it while the new one fades in; any other
    // change is immediate. Before the first layout the ring is only noted; the first
    // layout draws it. (The widget itself is shown with `QWidget::show`.)
    void show(PanelRow::State state, bool moves, std::optional<double> frozenTime);

    [[nodiscard]] const std::optional<Shown>& shown() const { return shown_; }
    // The layer that strokes the outline, and the one the previous ring fades out in.
    [[nodiscard]] const Layer& ring() const { return *ring_; }
    [[nodiscard]] const Layer& fadingRing() const { return *fading_; }
    [[nodiscard]] const Layer& ringHost() const { return *host_; }
    // The outline's length in pixels; 0 before the first layout.
    [[nodiscard]] double length() const { return length_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void layoutRing();
    void draw(bool fading);
    void fadeOutOldRing(double now);

    Layer* host_ = nullptr;   // holds the ring; fades in on a change
    Layer* ring_ = nullptr;
    Layer* fading_ = nullptr; // the previous ring while it fades out
    double length_ = 0;
    std::optional<Shown> shown_;
};

// The state ring over an agent's logo, in a frame of 34 × 34 that stays for an idle row
// too, so the row never shifts. It moves only while the panel is open, nothing is frozen
// and motion is not reduced, and follows changes of those as they come. While it moves, a
// change of state (to or from idle, or between working and waiting) cross-fades the old
// look into the new; a change of whether it moves alone does not. Hidden from
// assistive technologies; never takes a click. Main thread only.
class StateRing final : public QWidget {
  public:
    static constexpr int side = 34;

    StateRing(PanelContext& context, QWidget* parent = nullptr);
    ~StateRing() override;

    void setState(PanelRow::State state);
    [[nodiscard]] PanelRow::State state() const { return state_; }
    // The ring's view; none while idle, except one that dissolved into idle while moving,
    // which stays and draws nothing.
    [[nodiscard]] RingView* view() const { return view_; }

    [[nodiscard]] QSize sizeHint() const override { return {side, side}; }

  private:
    // `fromIdle`: the state just changed from idle.
    void refresh(const PanelContext::Values& values, bool fromIdle);

    PanelContext& context_;
    Observable<PanelContext::Values>::Subscription subscription_;
    PanelRow::State state_ = PanelRow::State::idle;
    bool stated_ = false; // a state was set before
    RingView* view_ = nullptr;
};

} // namespace velkaro
