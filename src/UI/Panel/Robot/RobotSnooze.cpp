/*
 * Turns the glyph "z" into a glowing picture of a given size. The glyph is outlined and measured
 * once, and `letter` scales that outline into a padded box. `pixelSize` and `image` both start
 * from `letter`, so they measure the same box and come back empty together when there is none.
 */
#include "UI/Panel/Robot/RobotSnooze.hpp"

#include "UI/Ink.hpp"
#include "UI/Panel/Robot/RobotCanvas.hpp"
#include "UI/Panel/Robot/RobotGlow.hpp"
#include "UI/Rendering.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QTransform>
#include <cmath>

namespace velkaro {
namespace {

// Outlines and metrics are taken once at this size and scaled, so that fractional sizes
// keep their exact proportions.
constexpr int referenceSize = 1000;

struct Reference {
    QPainterPath outline; // baseline at y = 0
    double advance = 0;
    double ascent = 0;
    double descent = 0;
};

const Reference& reference() {
    // Made on the first call, not at program start, since font work needs the application object
    // to exist; later calls reuse it.
    static const Reference made = [] {
        QFont font = Rendering::font(referenceSize);
        font.setWeight(QFont::Bold);
        const QFontMetricsF metrics(font);
        Reference r;
        r.outline.addText(QPointF(0, 0), font, QStringLiteral("z"));
        r.advance = metrics.horizontalAdvance(QStringLiteral("z"));
        r.ascent = metrics.ascent();
        r.descent = metrics.descent();
        return r;
    }();
    return made;
}

} // namespace

const QColor& RobotSnooze::color() {
    static const QColor c = QColor::fromRgbF(0.88f, 0.95f, 1.0f);
    return c;
}

const QColor& RobotSnooze::glow() {
    static const QColor c = QColor::fromRgbF(0.55f, 0.8f, 1.0f);
    return c;
}

double RobotSnooze::fontSize(int index, double side) {
    return (index == 0 ? 0.13 : 0.095) * side;
}

double RobotSnooze::glowRadius(double side) {
    return 0.015 * side;
}

double RobotSnooze::padding(double side) {
    // A side of 110 gives 5.5 and so 6, while 5.0000000001 still gives 5.
    return std::ceil(0.05 * side - 1e-9);
}

std::optional<RobotSnooze::Letter> RobotSnooze::letter(int index, double side) {
    const Reference& ref = reference();
    // Written as negated comparisons so that NaN is turned away too.
    if (!(side > 0) || !std::isfinite(side) || ref.outline.isEmpty() || !(ref.advance > 0))
        return std::nullopt;
    const double k = fontSize(index, side) / referenceSize;
    const double p = padding(side);
    Letter out;
    out.size = QSizeF(ref.advance * k + 2 * p, (ref.ascent + ref.descent) * k + 2 * p);
    // The outline is scaled first and moved afterwards, so the padding stays in points: for letter
    // 0 at side 100, k is 0.013 and p is 5.
    out.outline = QTransform::fromTranslate(p, p + ref.ascent * k).scale(k, k).map(ref.outline);
    return out;
}

QSize RobotSnooze::pixelSize(int index, double side, double pixelsPerPoint) {
    const auto laidOut = letter(index, side);
    if (!laidOut) return {};
    return {RobotCanvas::pixelsCovering(laidOut->size.width(), pixelsPerPoint),
            RobotCanvas::pixelsCovering(laidOut->size.height(), pixelsPerPoint)};
}

QImage RobotSnooze::image(int index, double side, double pixelsPerPoint) {
    const auto laidOut = letter(index, side);
    if (!laidOut) return {};
    QImage content = RobotCanvas::make(laidOut->size, pixelsPerPoint);
    if (content.isNull()) return {};
    {
        // The block ends the painter before the finished image is handed on.
        QPainter p(&content);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(laidOut->outline, color());
    }
    // The radius is in points, so it is multiplied up to pixels.
    return RobotGlow::withShadow(content, Ink::faded(glow(), 0.8), glowRadius(side) * pixelsPerPoint);
}

} // namespace velkaro
