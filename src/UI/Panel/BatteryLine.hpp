#pragma once

#include "UI/Panel/AnimatedValue.hpp"
#include "UI/Panel/Model/PanelState.hpp"
#include "UI/Panel/PanelContext.hpp"

#include <QWidget>

#include <memory>
#include <vector>

class QPainter;

namespace velkaro {

class CountingText;

// The battery line: a small battery glyph filled to the charge, the charge in percent
// and a dot (both left out while keeping awake is stopped at the floor), then what happens
// at the floor, coloured by how close the battery is to it. One line of the callout font
// on the first baseline, as wide as it needs; assistive technologies read it as one
// element named by the battery's spoken label. A new charge fills the glyph with the
// state-change spring, or at once while motion is reduced; the percentage's digits count
// (CountingText).
// Main thread only.
class BatteryLine final : public QWidget {
  public:
    static constexpr double spacing = 5;

    BatteryLine(PanelContext& context, QWidget* parent = nullptr);
    ~BatteryLine() override;

    void setBattery(const PanelBattery& battery);
    [[nodiscard]] const PanelBattery& battery() const { return battery_; }
    // The glyph's charge as drawn now, 0 to 1.
    [[nodiscard]] double shownFill() const { return fill_->value(); }
    // The texts after the glyph, in order, each with its colour.
    struct Text {
        QString text;
        QColor colour;
    };
    [[nodiscard]] std::vector<Text> texts() const;

    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    PanelBattery battery_;
    std::unique_ptr<AnimatedValue> fill_;
    std::unique_ptr<CountingText> percent_;
};

// The battery glyph, hidden from assistive technologies: a 20 × 10 body with a rounded
// outline (radius 3, stroked 1 inside), in it a level of up to 16 × 6 (2 from the body's
// left, radius 1) filled to `fill`, and 1 after the body a cap of 1.5 × 4 with its right
// corners rounded by 1.
namespace BatteryGlyph {

inline constexpr double width = 22.5;
inline constexpr double height = 10;

struct Geometry {
    QRectF body;
    QRectF levelFrame; // the level at a full charge
    QRectF level;      // the level at `fill`
    QRectF cap;
};
[[nodiscard]] Geometry geometry(QPointF topLeft, double fill);

void paint(QPainter& painter, QPointF topLeft, double fill, const QColor& outline, const QColor& level);

} // namespace BatteryGlyph

} // namespace velkaro
