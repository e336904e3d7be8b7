/*
 * Draws one row of the panel: a battery glyph, then the charge and the text of what happens at the
 * floor. setBattery() stores the state and feeds two helpers, fill_ for the glyph's level and
 * percent_ for the counting digits; paintEvent() uses both on each repaint. The texts and their
 * colours come from parts() on demand, for measuring and painting alike, so the requested width
 * and the drawn row follow from one list. The BatteryGlyph functions hold no state and work from a
 * top-left point and a fill.
 */
#include "UI/Panel/BatteryLine.hpp"

#include "UI/Accessibility.hpp"
#include "UI/Ink.hpp"
#include "UI/Panel/CountingText.hpp"
#include "UI/Panel/LineInk.hpp"
#include "UI/Panel/Model/LineStyles.hpp"
#include "UI/Panel/Model/PanelText.hpp"
#include "UI/Panel/PanelMetrics.hpp"
#include "UI/PanelFonts.hpp"
#include "UI/Shapes.hpp"
#include "UI/TextLines.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace velkaro {
namespace {

const QString dot = QStringLiteral("·");

QFont lineFont() { return PanelFonts::font(PanelFonts::Style::callout); }

// Gives either three texts (percentage, dot, consequence) or the consequence alone. paintEvent()
// relies on the percentage being first whenever the style has one, and on the consequence being
// last.
std::vector<BatteryLine::Text> parts(const PanelBattery& battery, const QPalette& palette) {
    std::vector<BatteryLine::Text> out;
    const BatteryStyle style = BatteryStyle::of(battery.level);
    if (style.percent) {
        out.push_back({QString::fromStdString(PanelText::percent(battery.percent)), lineTextInk(*style.percent, palette)});
        out.push_back({dot, Ink::tertiary(palette)});
    }
    out.push_back({QString::fromStdString(battery.consequence()), Ink::secondary(palette)});
    return out;
}

} // namespace

BatteryGlyph::Geometry BatteryGlyph::geometry(QPointF topLeft, double fill) {
    const QRectF body(topLeft, QSizeF(20, 10));
    const QRectF levelFrame(body.left() + 2, body.top() + 2, 16, 6);
    QRectF level = levelFrame;
    level.setWidth(BatteryStyle::levelWidth(fill, levelFrame.width()));
    const QRectF cap(body.right() + 1, body.top() + 3, 1.5, 4);
    return {body, levelFrame, level, cap};
}

void BatteryGlyph::paint(QPainter& painter, QPointF topLeft, double fill, const QColor& outline, const QColor& level) {
    const Geometry at = geometry(topLeft, fill);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline's stroke lies inside the body.
    painter.setPen(QPen(outline, 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(Shapes::continuousRoundedRect(at.body.adjusted(0.5, 0.5, -0.5, -0.5), 3 - 0.5));
    painter.setPen(Qt::NoPen);
    if (at.level.width() > 0) {
        // The clip rounds the level's corners to the frame, while a partial level ends in a
        // straight edge. It is lifted again below because the cap lies outside the level's frame.
        painter.setClipPath(Shapes::continuousRoundedRect(at.levelFrame, 1));
        painter.fillRect(at.level, level);
        painter.setClipping(false);
    }
    QPainterPath cap;
    cap.moveTo(at.cap.topLeft());
    cap.lineTo(at.cap.right() - 1, at.cap.top());
    cap.quadTo(at.cap.topRight(), QPointF(at.cap.right(), at.cap.top() + 1));
    cap.lineTo(at.cap.right(), at.cap.bottom() - 1);
    cap.quadTo(at.cap.bottomRight(), QPointF(at.cap.right() - 1, at.cap.bottom()));
    cap.lineTo(at.cap.bottomLeft());
    cap.closeSubpath();
    painter.fillPath(cap, outline);
    painter.restore();
}

BatteryLine::BatteryLine(PanelContext& context, QWidget* parent)
    : QWidget(parent), fill_(std::make_unique<AnimatedValue>(*this, 0.0, context.ticker())),
      percent_(std::make_unique<CountingText>(*this, context)) {
    Accessibility::describe(*this, QAccessible::StaticText, /*leaf=*/true);
    setFont(lineFont());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

BatteryLine::~BatteryLine() = default;

void BatteryLine::setBattery(const PanelBattery& battery) {
    // The accessible name doubles as the mark that a battery was set before. The first battery is
    // taken even if it equals the default battery_, and its fill is set without animation, so the
    // glyph does not grow from 0.
    const bool first = accessibleName().isEmpty();
    if (!first && battery == battery_) return;
    battery_ = battery;
    setAccessibleName(QString::fromStdString(battery.accessibilityLabel()));
    const bool percentShown = BatteryStyle::of(battery.level).percent.has_value();
    percent_->setText(percentShown ? QString::fromStdString(PanelText::percent(battery.percent)) : QString());
    const double fill = battery.percent / 100.0;
    if (first)
        fill_->setValue(fill);
    else
        fill_->animateTo(fill, PanelMetrics::stateChange()); // lands at once while motion is reduced
    // Another percentage or consequence changes sizeHint(), so the layout must ask again.
    updateGeometry();
    update();
}

std::vector<BatteryLine::Text> BatteryLine::texts() const { return parts(battery_, palette()); }

QSize BatteryLine::sizeHint() const {
    const QFont font = lineFont();
    double width = BatteryGlyph::width;
    // Each text brings its own leading gap: texts 30, 4 and 100 wide give 22.5 + 35 + 9 + 105 =
    // 171.5, rounded up to 172 so that the last one is not elided for a fraction of a pixel.
    for (const Text& part : texts()) width += spacing + QFontMetricsF(font).horizontalAdvance(part.text);
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(TextLines::lineHeight(font)))};
}

void BatteryLine::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const QFont font = lineFont();
    const QFontMetricsF metrics(font);
    const double baseline = (height() - metrics.lineSpacing()) / 2 + metrics.ascent();
    const BatteryStyle style = BatteryStyle::of(battery_.level);
    // The glyph sits 1 below the text's baseline.
    BatteryGlyph::paint(painter, QPointF(0, baseline + 1 - BatteryGlyph::height), shownFill(),
                        lineInk(style.outline, palette()), lineInk(style.level, palette()));
    painter.setFont(font);
    double x = BatteryGlyph::width + spacing;
    const auto all = texts();
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The consequence alone gives way in a narrow widget; the max keeps its room from going
        // negative once x has passed the right edge.
        const bool last = i + 1 == all.size();
        const QString shown = last ? metrics.elidedText(all[i].text, Qt::ElideRight, std::max(0.0, width() - x)) : all[i].text;
        if (i == 0 && style.percent) { // the percentage counts
            percent_->paint(painter, font, QRectF(x, baseline - metrics.ascent(), metrics.horizontalAdvance(shown), metrics.lineSpacing()),
                            Qt::AlignLeft, all[i].colour, shown);
        } else {
            painter.setPen(all[i].colour);
            painter.drawText(QPointF(x, baseline), shown);
        }
        x += metrics.horizontalAdvance(all[i].text) + spacing;
    }
}

} // namespace velkaro
