#pragma once

#include "UI/Panel/AnimatedValue.hpp"
#include "UI/Panel/PanelContext.hpp"
#include "UI/Panel/Timing.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velkaro {

// A widget whose drawn height moves on its own, towards its height for its width: a stack
// draws it at `currentHeight()` and follows each change of it.
class MovingHeight {
  public:
    virtual ~MovingHeight() = default;
    [[nodiscard]] virtual double currentHeight() const = 0;
    // Hears each change of the height drawn, every frame of a move included. One listener:
    // the widget's stack, or whoever places it.
    virtual void setOnHeightChange(std::function<void()> onChange) = 0;
};

// A widget that draws up to `bleed()` beyond each side of the place it is given (the hover
// highlight of a row reaching into the padding beside it): a stack widens it by that much
// on either side, and asks its height for the widened width.
class Bleeding {
  public:
    virtual ~Bleeding() = default;
    [[nodiscard]] virtual double bleed() const = 0;
};

// A vertical stack of child widgets, centre-aligned, whose changes may move: a widget that
// arrives fades in at its place, one that leaves fades out where it was and is hidden at
// the end, the others move to their new places, and the stack's height follows, all with
// one timing; without a timing (and while motion is reduced) everything lands at once.
//
// Each child is as wide as the stack's inner width when its horizontal size policy
// expands, else as wide as its size hint (at most the inner width) and centred; a
// `Bleeding` child is widened by its bleed. Its height is its height for that width (its
// size hint's without one); a child stack is drawn at its own moving height
// (`MovingHeight`). A moving child may also change its drawn height on its own, with a
// timing of its own (a block that opens): the children below it and the stack's height
// follow what it draws, frame by frame. The stack itself is drawn at `currentHeight()`;
// whoever places it does so at that height whenever it is told of a change. Main thread
// only.
class AnimatedStack : public QWidget, public MovingHeight {
  public:
    struct Padding {
        double left = 0;
        double top = 0;
        double right = 0;
        double bottom = 0;
    };

    AnimatedStack(PanelContext& context, double spacing, Padding padding, QWidget* parent = nullptr);
    ~AnimatedStack() override;

    // The widgets shown, top to bottom; each becomes a child of the stack. Widgets of the
    // previous list that are missing leave.
    void setItems(const std::vector<QWidget*>& items, const std::optional<Timing>& timing);
    // Places the items again after their heights changed.
    void relayout(const std::optional<Timing>& timing);

    // The height drawn now, and the height the stack settles at for its present width.
    [[nodiscard]] double currentHeight() const override;
    [[nodiscard]] double naturalHeight() const { return naturalHeight(width()); }
    [[nodiscard]] double naturalHeight(int width) const;
    // Where an item is drawn now, within the stack (an empty rectangle for a widget it does not hold).
    [[nodiscard]] QRectF currentGeometry(const QWidget& item) const;
    [[nodiscard]] const Padding& padding() const { return padding_; }
    [[nodiscard]] double spacing() const { return spacing_; }

    // Hears each change of the height drawn, every frame of a move included.
    void setOnHeightChange(std::function<void()> onChange) override { onHeightChange_ = std::move(onChange); }

    // Gives `widget` the geometry `rect` and, should the toolkit hold its resize event back
    // (a widget that was never shown), delivers that event at once: the widget lays out
    // for its new width now, so heights read from it are current.
    static void setGeometryNow(QWidget& widget, const QRect& rect);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Item {
        QPointer<QWidget> widget;
        std::unique_ptr<AnimatedValue> y;
        std::unique_ptr<AnimatedValue> opacity;
        // The height the places of the items below assume for it now; a moving child that
        // draws another height shifts them by the difference.
        std::unique_ptr<AnimatedValue> height;
        bool leaving = false;
    };
    struct Place {
        double x = 0;
        double width = 0;
        double height = 0;
    };

    [[nodiscard]] Place placeOf(const QWidget& widget, int stackWidth) const;
    [[nodiscard]] static double drawnHeight(const QWidget& widget, double natural);
    // How much more a moving item draws than its place assumes; 0 for the others.
    [[nodiscard]] double drift(const Item& item) const;
    [[nodiscard]] std::unique_ptr<AnimatedValue> value(double initial);
    void move(AnimatedValue& value, double target, const std::optional<Timing>& timing);
    // Sets every item's geometry and opacity to the values shown now, drops items that have
    // faded out, and tells of a changed height.
    void layoutNow();

    PanelContext& context_;
    double spacing_;
    Padding padding_;
    std::vector<Item> items_;
    std::unique_ptr<AnimatedValue> height_;
    double lastHeight_ = -1;
    std::function<void()> onHeightChange_;
    bool laying_ = false;
    bool quiet_ = false; // a relayout sets its values: their layouts tell no height
};

} // namespace velkaro
