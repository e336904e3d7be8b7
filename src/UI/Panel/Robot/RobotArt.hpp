#pragma once

#include "UI/Panel/Robot/RobotAntennaLight.hpp"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <compare>
#include <cstddef>
#include <optional>

// The mascot's art rendered into bitmaps and kept for the life of the process.
//
// Every measure is a fraction of the side of the figure's square, from its top-left corner
// with y growing downwards: a point (fx, fy) of the art lies at (fx × side, fy × side)
// points. `side` is the figure's side in points and `scale` the display's pixels per point.
// Both must be finite and positive; otherwise nothing is rendered.
//
// Two kinds of art: the loose parts that the overlay places and moves (`piece`), each cut to
// its own rectangle of the square, and the three whole-square images underneath them
// (`asset`). Main thread only: the caches have no lock; entries are only ever added.
namespace velkaro::RobotArt {

// A loose part. Only the parts named by `kind` use `tint` (halo, ball) or `index` (wisp,
// snooze); make parts with the functions below so that unused fields keep their defaults
// and equal parts compare equal.
struct Part {
    enum class Kind { openEyes, shutEyes, deadEyes, halo, ball, shade, wisp, snooze };
    Kind kind = Kind::openEyes;
    RobotAntennaLight::Tint tint = RobotAntennaLight::Tint::blue;
    int index = 0;

    [[nodiscard]] static constexpr Part openEyes() { return {Kind::openEyes}; }
    [[nodiscard]] static constexpr Part shutEyes() { return {Kind::shutEyes}; }
    [[nodiscard]] static constexpr Part deadEyes() { return {Kind::deadEyes}; }
    // The soft glow round the antenna bulb.
    [[nodiscard]] static constexpr Part halo(RobotAntennaLight::Tint tint) { return {Kind::halo, tint}; }
    // The bulb lit (drawn for amber and red only; blue has no ball in the figure).
    [[nodiscard]] static constexpr Part ball(RobotAntennaLight::Tint tint) { return {Kind::ball, tint}; }
    // A dark translucent disc the size of the bulb.
    [[nodiscard]] static constexpr Part shade() { return {Kind::shade}; }
    // The steam wisp `index` of `RobotWisp::all()`, 0 to 2.
    [[nodiscard]] static constexpr Part wisp(int index) {
        return {Kind::wisp, RobotAntennaLight::Tint::blue, index};
    }
    // The snooze letter `index` (0 the big one).
    [[nodiscard]] static constexpr Part snooze(int index) {
        return {Kind::snooze, RobotAntennaLight::Tint::blue, index};
    }

    auto operator<=>(const Part&) const = default;
};

// A rendered part: `image` is to be drawn over `frame`, a rectangle in points of the figure's
// square (origin top-left). The image is the frame's size times the render scale, rounded up
// to whole pixels, and carries the render scale as its device-pixel ratio.
struct Piece {
    QImage image;
    QRectF frame;
};

// The antenna bulb: centred at (0.50011, 0.146) of the side, its light of radius 0.04467.
inline constexpr double bulbX = 0.50011;
inline constexpr double bulbY = 0.146;
inline constexpr double lightRadius = 0.04467;
[[nodiscard]] QPointF bulbCentre(double side);

// The scale a part is rendered at: twice `scale` for wisps and snooze letters, else `scale`.
[[nodiscard]] double renderScale(const Part& part, double scale);

// Where the piece of `part` goes, without rendering it:
//   eyes: the whole square;
//   halo, ball, shade: the square of the disc (5.2, 2.04 and 2 times the light's radius
//     across) centred on the bulb, grown by 1 point on every side and made integral;
//   wisp: the outline's bounding box grown by 2 points on every side, made integral;
//   snooze: from (−p, −p), p the letter's padding, as large as the letter's image at the
//     render scale.
// Absent for a wisp index outside 0 to 2, a letter no font draws, or a side or scale that
// is not finite and positive.
[[nodiscard]] std::optional<QRectF> frame(const Part& part, double side, double scale);

// The piece of `part` for a figure of `side` points shown at `scale`: from the cache, else
// rendered and kept under (part, side, scale), compared exactly (sides that differ in their
// last bit are separate entries). Absent when nothing could be rendered;
// such a request is not cached, so the next one tries again.
[[nodiscard]] std::optional<Piece> piece(const Part& part, double side, double scale);

// How many pieces the cache holds.
[[nodiscard]] std::size_t cachedPieces();

// The colour of the shade over the bulb: sRGB 0.1, 0.2, 0.42 at opacity 0.22.
[[nodiscard]] const QColor& shadeColor();

// The whole-square images under the loose parts, each stretched over the figure's square:
//   tile: the painted background of the figure's rounded square, opaque;
//   body: the robot itself (head, dark visor, antenna with its unlit bulb, shoulders, a mug
//     the steam rises from) on transparency, without eyes;
//   eyes: the happy eyes with their glow on transparency, placed like the other eyes.
enum class Asset { tile, body, eyes };

// `asset` for a figure of `side` points at `scale`: the square times the scale, rounded up
// to whole pixels, with `scale` as its device-pixel ratio. Cached per asset, side and scale
// like the pieces; null for a side or scale that is not finite and positive.
[[nodiscard]] QImage asset(Asset asset, double side, double scale);

} // namespace velkaro::RobotArt
