#pragma once

#include "UI/Panel/FrameTicker.hpp"
#include "UI/Panel/Layer.hpp"

#include <QWidget>

#include <functional>

namespace velkaro {

// A widget that paints a layer tree on the frame ticker's media clock, the base of the
// panel's moving pictures. It never takes mouse events: clicks reach the widget beneath.
// It asks for frames only while it is visible and something in its tree moves; a frozen
// moment is shown by setting model values (still frames) inside `withoutActions`.
class MotionView : public QWidget, public FrameClient, private LayerHost {
  public:
    explicit MotionView(QWidget* parent = nullptr, FrameTicker& ticker = FrameTicker::shared());
    ~MotionView() override;

    // The root of the tree; it fills the widget.
    [[nodiscard]] Layer& rootLayer() { return root_; }
    [[nodiscard]] FrameTicker& ticker() const { return ticker_; }

    // The device-pixel ratio the view is painted at: cached images are drawn at it.
    [[nodiscard]] virtual double scale() const;

    // Runs `body`, whose layer changes do not animate (no change of a model value does
    // here), and then repaints once.
    virtual void withoutActions(const std::function<void()>& body);

    [[nodiscard]] bool wantsFrames(double now) const override;
    void frame(double now) override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    [[nodiscard]] double mediaTime() const override { return ticker_.now(); }
    void animationsChanged() override;

    FrameTicker& ticker_;
    Layer root_;
};

} // namespace velkaro
