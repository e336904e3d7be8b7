/*
 * Draws each symbol as a single filled shape in a box of 24 × 24 units. Line drawings are first
 * turned into outlined areas, which are then joined or cut by area operations, so one fill in one
 * colour paints the whole glyph. A request goes through `shape`, which looks in its store of built
 * paths, checks the name against `names` and only then calls `make`. `paint` scales the result
 * into a box, `image` paints onto a transparent square, and `icon` collects two such images. A new
 * glyph needs both a branch in `make` and an entry in `names`.
 */
#include "UI/SymbolIcons.hpp"

#include <QPainter>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>

namespace velkaro {
namespace {

constexpr double weight = 1.8; // line width in units: a medium weight at text sizes

// Turns a line drawing into the area its pen would cover, which can then be united, subtracted and
// filled. `simplified` merges the pieces where lines cross, such as the two arms of the xmark,
// into one area without crossing edges.
QPainterPath stroke(const QPainterPath& path, double width = weight) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path).simplified();
}

// The path stays open and has no width of its own: callers close it or pass it through `stroke`.
// An empty list gives an empty path.
QPainterPath polyline(std::initializer_list<QPointF> points) {
    QPainterPath path;
    bool first = true;
    for (const auto& p : points) {
        if (first) path.moveTo(p);
        else path.lineTo(p);
        first = false;
    }
    return path;
}

QPainterPath circle(QPointF centre, double radius) {
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// Parts that overlap merge into one area, whereas adding them as subpaths would leave the overlap
// to the fill rule.
QPainterPath united(std::initializer_list<QPainterPath> parts) {
    QPainterPath out;
    for (const auto& p : parts) out = out.united(p);
    return out;
}

// A solid disc with `sign` (a line drawing) cut out of it.
QPainterPath filledCircle(const QPainterPath& sign) {
    return circle({12, 12}, 10.5).subtracted(stroke(sign, 2.2));
}
// The ring's line is centred at radius 9.6 and is 1.8 wide, so it reaches 9.6 + 0.9 = 10.5, the
// radius of the solid disc in `filledCircle`. Both variants thus have the same outer size.
QPainterPath outlinedCircle(const QPainterPath& sign) { return united({stroke(circle({12, 12}, 9.6)), stroke(sign)}); }

QPainterPath checkmark() { return polyline({{7.5, 12.3}, {10.7, 15.5}, {16.5, 8.8}}); }
// `inset` is the distance of the arms' ends from the box's edges: 8.5 gives arms from 8.5 to 15.5,
// small enough for a disc, and 5 gives arms from 5 to 19. These are centre lines only, still to be
// stroked.
QPainterPath xmark(double inset) {
    QPainterPath cross = polyline({{inset, inset}, {24 - inset, 24 - inset}});
    cross.addPath(polyline({{24 - inset, inset}, {inset, 24 - inset}}));
    return cross;
}

QPainterPath triangle() {
    QPainterPath path = polyline({{12, 3}, {22, 20.5}, {2, 20.5}});
    // Closing joins the last side to the first, so that the stroke gets a round corner there
    // instead of two loose line ends.
    path.closeSubpath();
    return path;
}
// The sign of the warning triangle: a stem and a dot.
QPainterPath bang() { return united({stroke(polyline({{12, 9}, {12, 13.6}}), 2.2), circle({12, 17.2}, 1.25)}); }

// The curves mirror each other about x = 12, and closing the path draws the straight rim at y =
// 17.5. The clapper stays open, so its stroke is a shallow arc.
QPainterPath bellBody() {
    QPainterPath bell;
    bell.moveTo(4, 17.5);
    bell.cubicTo(5.8, 15.8, 6.2, 14, 6.2, 11);
    bell.cubicTo(6.2, 7, 8.6, 4.6, 12, 4.6);
    bell.cubicTo(15.4, 4.6, 17.8, 7, 17.8, 11);
    bell.cubicTo(17.8, 14, 18.2, 15.8, 20, 17.5);
    bell.closeSubpath();
    QPainterPath clapper;
    clapper.moveTo(9.8, 20);
    clapper.cubicTo(10.3, 21.3, 13.7, 21.3, 14.2, 20);
    return united({stroke(bell), stroke(clapper), stroke(polyline({{12, 2.6}, {12, 4.6}}))});
}

QPainterPath gear() {
    QPainterPath teeth;
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth = roundedRect(QRectF(-1.9, -10.2, 3.8, 5), 0.8);
        // The tooth is drawn pointing up from the origin. The transform applies the rotation first
        // and the shift to the middle last, so the teeth sit 45 degrees apart around (12, 12).
        teeth = teeth.united(QTransform().translate(12, 12).rotate(i * 45).map(tooth));
    }
    // The teeth start 5.2 units from the middle, inside the disc of radius 7.2, so the union
    // leaves no gap. It is taken before stroking, so that only the common outer contour gets a
    // line.
    const QPainterPath body = teeth.united(circle({12, 12}, 7.2));
    return united({stroke(body), stroke(circle({12, 12}, 3))});
}

QPainterPath moonZzz() {
    // A second disc, shifted up and to the right, is cut from the first and leaves a solid
    // crescent. Each z is one line through its four corners.
    const QPainterPath moon = circle({10, 14}, 8).subtracted(circle({15, 9.5}, 6.5));
    const QPainterPath z1 = polyline({{15, 3}, {18.5, 3}, {15, 7}, {18.5, 7}});
    const QPainterPath z2 = polyline({{19.5, 9}, {22, 9}, {19.5, 12}, {22, 12}});
    return united({moon, stroke(z1, 1.5), stroke(z2, 1.5)});
}

// An open circle travelled counterclockwise from the lower left round to the upper left,
// where the head points on along the turn.
QPainterPath counterclockwiseArrow() {
    const QRectF ring(12 - 5.2, 12 - 5.2, 10.4, 10.4);
    QPainterPath arc;
    arc.arcMoveTo(ring, 215);
    arc.arcTo(ring, 215, 285); // counterclockwise on screen, ending at 140 degrees
    const double end = 140 * std::numbers::pi / 180;
    // The sine is subtracted because y grows downwards. At 140 degrees the tip lies at about (8.0,
    // 8.7), the upper left, and the direction of travel is about (-0.64, 0.77), down and to the
    // left.
    const QPointF tip(12 + 5.2 * std::cos(end), 12 - 5.2 * std::sin(end));
    const QPointF ahead(-std::sin(end), -std::cos(end)); // the direction of travel at the end, y down
    // Steps 3.2 units back from the tip, turned by `turn` radians. The two calls with 0.8 and -0.8
    // place the wings about 46 degrees to either side of the shaft.
    const auto wing = [&](double turn) {
        const double c = std::cos(turn), s = std::sin(turn);
        const QPointF back = -ahead;
        return tip + 3.2 * QPointF(back.x() * c - back.y() * s, back.x() * s + back.y() * c);
    };
    arc.addPath(polyline({wing(0.8), tip, wing(-0.8)}));
    return arc;
}

QPainterPath make(std::string_view name) {
    // The case's line reaches in to x = 2.9 and the charge bar starts at 4.3, which keeps a clear
    // gap of 1.4 between them.
    if (name == "battery.25")
        return united({stroke(roundedRect(QRectF(2, 7, 17.5, 10), 2.6)), roundedRect(QRectF(20.6, 10, 1.8, 4), 0.8),
                       roundedRect(QRectF(4.3, 9.3, 4.2, 5.4), 1)});
    if (name == "thermometer.high") {
        // Tube and bulb are united before stroking, so no line crosses where they meet. The column
        // inside runs down to the centre of the bulb's filling and merges with it.
        const QPainterPath tube = roundedRect(QRectF(9.5, 2, 5, 15), 2.5).united(circle({12, 18}, 4));
        return united({stroke(tube), circle({12, 18}, 2.1), roundedRect(QRectF(11.1, 6, 1.8, 12), 0.9),
                       stroke(polyline({{17, 5}, {20, 5}}), 1.5), stroke(polyline({{17, 8.5}, {20, 8.5}}), 1.5),
                       stroke(polyline({{17, 12}, {20, 12}}), 1.5)});
    }
    // The 2.4 wide stroke only rounds the corners and grows the triangle by 1.2 on each side. The
    // sign is subtracted last, or the solid triangle would fill it again.
    if (name == "exclamationmark.triangle.fill") return stroke(triangle(), 2.4).united(triangle()).subtracted(bang());
    if (name == "exclamationmark.triangle") return united({stroke(triangle()), bang()});
    if (name == "laptopcomputer")
        return united({stroke(roundedRect(QRectF(4, 4.5, 16, 11.5), 1.5)), roundedRect(QRectF(1, 17.5, 22, 2.2), 1.1)});
    if (name == "moon.zzz") return moonZzz();
    if (name == "xmark") return stroke(xmark(5), 2.2);
    if (name == "gearshape") return gear();
    if (name == "timer") {
        return united({stroke(circle({12, 13.5}, 8.5)), stroke(polyline({{12, 2.5}, {12, 5}})),
                       stroke(polyline({{10, 2.5}, {14, 2.5}})), stroke(polyline({{12, 13.5}, {15.5, 9.5}})),
                       circle({12, 13.5}, 1.5)});
    }
    if (name == "chevron.right") return stroke(polyline({{9, 4.5}, {16.5, 12}, {9, 19.5}}), 2.4);
    if (name == "ellipsis") return united({circle({5, 12}, 2), circle({12, 12}, 2), circle({19, 12}, 2)});
    if (name == "terminal")
        return united({stroke(roundedRect(QRectF(2, 4, 20, 16), 3)), stroke(polyline({{6.5, 9}, {9.5, 12}, {6.5, 15}})),
                       stroke(polyline({{11.5, 15}, {17, 15}}))});
    if (name == "xmark.circle.fill") return filledCircle(xmark(8.5));
    if (name == "arrow.counterclockwise.circle.fill") return filledCircle(counterclockwiseArrow());
    if (name == "bell") return bellBody();
    if (name == "bell.slash") {
        const QPainterPath slash = polyline({{3.5, 3}, {20.5, 21}});
        // The slash is used twice: at 4.4 wide it clears a strip through the bell, then at 1.8 it
        // is drawn into that strip, leaving a gap of 1.3 on either side.
        return bellBody().subtracted(stroke(slash, 4.4)).united(stroke(slash));
    }
    if (name == "keyboard") {
        // The squares can be added without a union because they touch nothing: the last column
        // ends at 4.2 + 5 × 2.9 + 1.6 = 20.3, before the frame's inner edge at 21.6, and the lower
        // row ends at 12.8, above the bar's top at 14.4.
        QPainterPath keys = stroke(roundedRect(QRectF(1.5, 5.5, 21, 13), 2.2));
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 6; ++col) keys.addRect(QRectF(4.2 + col * 2.9, 8.3 + row * 2.9, 1.6, 1.6));
        return keys.united(stroke(polyline({{7.5, 15.2}, {16.5, 15.2}}), 1.6));
    }
    if (name == "info.circle")
        return outlinedCircle(polyline({{12, 11}, {12, 16.5}})).united(circle({12, 7.7}, 1.3));
    if (name == "minus.circle") return outlinedCircle(polyline({{7.5, 12}, {16.5, 12}}));
    if (name == "checkmark.circle") return outlinedCircle(checkmark());
    if (name == "checkmark.circle.fill") return filledCircle(checkmark());
    // A name listed in `names` but without a branch above would end here, and `shape` would store
    // and return an empty path instead of reporting the name as unknown.
    return {};
}

} // namespace

const std::vector<std::string>& SymbolIcons::names() {
    static const std::vector<std::string> all{
        "arrow.counterclockwise.circle.fill",
        "battery.25",
        "bell",
        "bell.slash",
        "checkmark.circle",
        "checkmark.circle.fill",
        "chevron.right",
        "ellipsis",
        "exclamationmark.triangle",
        "exclamationmark.triangle.fill",
        "gearshape",
        "info.circle",
        "keyboard",
        "laptopcomputer",
        "minus.circle",
        "moon.zzz",
        "terminal",
        "thermometer.high",
        "timer",
        "xmark",
        "xmark.circle.fill",
    };
    return all;
}

std::optional<QPainterPath> SymbolIcons::shape(std::string_view name) {
    // Built on the main thread only, like every view.
    static std::map<std::string, QPainterPath, std::less<>> built;
    // The map's transparent comparison takes the view as it is, so a hit makes no string and skips
    // the search in `names`.
    if (const auto found = built.find(name); found != built.end()) return found->second;
    const auto& all = names();
    // Unknown names are turned away before anything is stored, so the map holds at most one entry
    // for each listed name.
    if (std::find(all.begin(), all.end(), name) == all.end()) return std::nullopt;
    return built.emplace(std::string(name), make(name)).first->second;
}

bool SymbolIcons::paint(QPainter& painter, std::string_view name, const QRectF& box, const QColor& ink) {
    const auto glyph = shape(name);
    if (!glyph || !painter.isActive()) return false;
    const double side = std::min(box.width(), box.height());
    const QPointF origin = box.center() - QPointF(side / 2, side / 2);
    // Points are scaled first, then moved. For a box of 40 × 20 at the origin, the side is 20 and
    // the glyph starts at (10, 0), so its middle (12, 12) lands on (20, 10), the box's centre.
    const QTransform place = QTransform::fromTranslate(origin.x(), origin.y()).scale(side / 24, side / 24);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(place.map(*glyph), ink);
    painter.restore();
    return true;
}

QImage SymbolIcons::image(std::string_view name, double side, const QColor& ink, double ratio) {
    // Tested before the image is made, since a failed `paint` would otherwise leave a blank image
    // rather than a null one.
    if (!shape(name)) return {};
    // Rounded up so that the glyph's edge is not cut: a side of 15 at ratio 1.5 needs 22.5 pixels
    // and gets 23.
    const int pixels = static_cast<int>(std::ceil(side * ratio));
    QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so that drawing below is in logical pixels. A new image's
    // memory is uninitialised, hence the fill.
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    paint(painter, name, QRectF(0, 0, side, side), ink);
    return out;
}

QIcon SymbolIcons::icon(std::string_view name, double side, const QColor& ink) {
    if (!shape(name)) return {};
    QIcon out;
    // Both pixmaps have the same logical size: for a side of 16 they hold 16 and 32 pixels.
    for (const double ratio : {1.0, 2.0}) out.addPixmap(QPixmap::fromImage(image(name, side, ink, ratio)));
    return out;
}

} // namespace velkaro
