#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QSize>
#include <QSizeF>
#include <optional>

// The "z" letters that float up from the sleeping mascot: pale blue outlines of DejaVu Sans
// Bold with a soft blue glow. Letter 0 is the big one, every other index a small one. Sizes
// are fractions of the figure's side and need not be whole pixels. Main thread only (fonts).
namespace velkaro::RobotSnooze {

[[nodiscard]] const QColor& color(); // sRGB 0.88, 0.95, 1.0, opaque: the letters
[[nodiscard]] const QColor& glow();  // sRGB 0.55, 0.8, 1.0, opaque: their glow, at opacity 0.8

// The font size of letter `index` in points: 0.13 × side for letter 0, 0.095 × side else.
[[nodiscard]] double fontSize(int index, double side);
// The radius of the glow: 0.015 × side.
[[nodiscard]] double glowRadius(double side);
// The margin round a letter that keeps its glow whole: 0.05 × side rounded up to a whole
// point (a product a rounding error above a whole number counts as that number).
[[nodiscard]] double padding(double side);

// One letter laid out in points: `size` is the letter's line box (its advance by its ascent
// plus descent) with `padding` all round, and `outline` the glyph placed in it, its baseline
// at the padding plus the ascent. Absent when no font gives the glyph or the side is not
// finite and positive.
struct Letter {
    QPainterPath outline;
    QSizeF size;
};
[[nodiscard]] std::optional<Letter> letter(int index, double side);

// The pixels of letter `index` drawn at `pixelsPerPoint`: its size times `pixelsPerPoint`,
// each side rounded up to a whole pixel (a rounding error above a whole number counts as that
// number). Empty when there is no letter or the side or scale is not positive.
[[nodiscard]] QSize pixelSize(int index, double side, double pixelsPerPoint);

// The letter drawn at `pixelsPerPoint`, filled with `color` over its glow, in an image of
// `pixelSize` that carries `pixelsPerPoint` as its device-pixel ratio. Null when
// `pixelSize` is empty.
[[nodiscard]] QImage image(int index, double side, double pixelsPerPoint);

} // namespace velkaro::RobotSnooze
