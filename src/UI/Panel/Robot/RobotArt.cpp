/*
 * Renders the mascot's parts and whole-square images on demand and keeps the results in two maps,
 * one for pieces and one for assets. A request for a piece checks its sizes, looks in the cache,
 * and otherwise goes through draw, which handles eyes and snooze letters itself and leaves the
 * rest to cutPart. Painting happens in the coordinates of the figure's square, and cut shifts them
 * so that just the wanted rectangle lands in the image. The rectangle comes from frame, which
 * callers can also ask without rendering, so drawing and placing must keep agreeing on it.
 */
#include "UI/Panel/Robot/RobotArt.hpp"

#include "UI/Ink.hpp"
#include "UI/Panel/Robot/RobotBody.hpp"
#include "UI/Panel/Robot/RobotCanvas.hpp"
#include "UI/Panel/Robot/RobotEyes.hpp"
#include "UI/Panel/Robot/RobotGlow.hpp"
#include "UI/Panel/Robot/RobotSnooze.hpp"
#include "UI/Panel/Robot/RobotSteam.hpp"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <map>

namespace velkaro {
namespace {

using Kind = RobotArt::Part::Kind;

// Also rejects NaN, which as part of a cache key would be unordered against every number and break
// the map's ordering.
bool usable(double value) {
    return std::isfinite(value) && value > 0;
}

// The smallest rectangle with whole-number edges that holds `rect`.
QRectF integral(const QRectF& rect) {
    const double left = std::floor(rect.left()), top = std::floor(rect.top());
    return {left, top, std::ceil(rect.right()) - left, std::ceil(rect.bottom()) - top};
}

// The square of a disc `diameter` across centred on the bulb, grown by 1 point all round
// and made integral.
QRectF discFrame(double diameter, double side) {
    // For the shade at side 100 the bulb is at (50.011, 14.6) and the diameter is 8.934. The grown
    // square runs from 44.544 to 55.478 across and from 9.133 to 20.067 down, which becomes a 12
    // by 12 rectangle at (44, 9).
    const QPointF c = RobotArt::bulbCentre(side);
    return integral(QRectF(c.x() - diameter / 2 - 1, c.y() - diameter / 2 - 1, diameter + 2, diameter + 2));
}

void strokeEyes(QPainter& p, const QPainterPath& path, const QColor& color, double width) {
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.strokePath(path, pen);
}

// What `paint` draws in the figure's points, cut to `frame` at `scale`. Null when no image
// can be made.
template <typename Paint> QImage cut(const QRectF& frame, double scale, Paint paint) {
    QImage image = RobotCanvas::make(frame.size(), scale);
    if (image.isNull()) return image;
    {
        // The inner block ends the painter before the image is handed back, as a QImage should not
        // be passed on while it is still being painted.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Moves the frame's top-left corner to the image's origin, so paint can use the square's
        // own coordinates whatever the frame.
        p.translate(-frame.topLeft());
        paint(p);
    }
    return image;
}

// Eyes that `paint` draws on the whole square, glowing in `glow`.
template <typename Paint> QImage glowingEyes(double side, double scale, const QColor& glow, Paint paint) {
    const QImage drawn = cut(QRectF(0, 0, side, side), scale, paint);
    if (drawn.isNull()) return drawn;
    return RobotEyes::withGlow(drawn, glow, side, scale);
}

// Pairs the glowing eyes with the whole square as their frame, the same rectangle that
// RobotArt::frame gives for the three eye kinds.
template <typename Paint>
std::optional<RobotArt::Piece> eyes(double side, double scale, const QColor& glow, Paint paint) {
    const QImage image = glowingEyes(side, scale, glow, paint);
    if (image.isNull()) return std::nullopt;
    return RobotArt::Piece{image, QRectF(0, 0, side, side)};
}

// The bulb's lights and shade, and the wisps, each cut to its frame.
std::optional<RobotArt::Piece> cutPart(const RobotArt::Part& part, double side, double scale) {
    // This also turns away a wisp index out of range, which the unchecked subscript further down
    // relies on.
    const auto frame = RobotArt::frame(part, side, scale);
    if (!frame) return std::nullopt;
    // The frame stays in points whatever the render scale; only the number of pixels drawn for it
    // changes.
    const double rs = RobotArt::renderScale(part, scale);
    const QPointF c = RobotArt::bulbCentre(side);
    const double radius = RobotArt::lightRadius * side;
    QImage image = cut(*frame, rs, [&](QPainter& p) {
        switch (part.kind) {
        case Kind::halo:
            RobotAntennaLight::paintHalo(p, part.tint, c, radius);
            break;
        case Kind::ball:
            RobotAntennaLight::paintBall(p, part.tint, c, radius);
            break;
        case Kind::shade: {
            QPainterPath disc;
            disc.addEllipse(c, radius, radius);
            p.fillPath(disc, RobotArt::shadeColor());
            break;
        }
        case Kind::wisp: {
            const RobotWisp& wisp = RobotWisp::all()[static_cast<std::size_t>(part.index)];
            p.fillPath(wisp.path(QSizeF(side, side)), wisp.fade(QSizeF(side, side)));
            break;
        }
        default:
            break;
        }
    });
    if (image.isNull()) return std::nullopt;
    // The blur is sized in image pixels, hence the factor rs: at side 100 and scale 2 a wisp
    // renders at 4, giving 0.002 × 100 × 4 = 0.8. The 2 points that frame adds round the outline
    // leave room for the soft edge.
    if (part.kind == Kind::wisp) image = RobotGlow::blurred(image, 0.002 * side * rs);
    return RobotArt::Piece{image, *frame};
}

std::optional<RobotArt::Piece> draw(const RobotArt::Part& part, double side, double scale) {
    const double rs = RobotArt::renderScale(part, scale);
    const QSizeF square(side, side);
    switch (part.kind) {
    case Kind::openEyes:
        return eyes(side, rs, RobotEyes::glow(),
                    [&](QPainter& p) { p.fillPath(RobotEyes::openEyes(square), RobotEyes::light()); });
    case Kind::shutEyes:
        return eyes(side, rs, Ink::faded(RobotEyes::glow(), 0.7), [&](QPainter& p) {
            strokeEyes(p, RobotEyes::shutEyes(square), Ink::faded(RobotEyes::light(), 0.85),
                       RobotEyes::shutLineWidth * side);
        });
    case Kind::deadEyes:
        return eyes(side, rs, RobotEyes::redGlow(), [&](QPainter& p) {
            strokeEyes(p, RobotEyes::deadEyes(square), RobotEyes::red(), RobotEyes::deadLineWidth * side);
        });
    case Kind::snooze: {
        // Drawn by itself rather than cut from the square.
        const QImage letter = RobotSnooze::image(part.index, side, rs);
        // Takes the display scale, not rs, because frame applies renderScale itself; passing rs
        // would double it twice and the frame would no longer match the letter.
        const auto frame = RobotArt::frame(part, side, scale);
        if (letter.isNull() || !frame) return std::nullopt;
        return RobotArt::Piece{letter, *frame};
    }
    case Kind::halo:
    case Kind::ball:
    case Kind::shade:
    case Kind::wisp:
        break;
    }
    // Here too the display scale goes in, as cutPart works out the render scale: a wisp at scale 2
    // is rendered at 4, and passing rs would make it 8.
    return cutPart(part, side, scale);
}

// Ordered member by member, the part first, so parts that differ only in a field their kind
// ignores still get separate entries.
struct PieceKey {
    RobotArt::Part part;
    double side;
    double scale;
    auto operator<=>(const PieceKey&) const = default;
};

struct AssetKey {
    RobotArt::Asset asset;
    double side;
    double scale;
    auto operator<=>(const AssetKey&) const = default;
};

// One map behind a function, so that piece and cachedPieces reach the same cache, which is created
// on first use.
std::map<PieceKey, RobotArt::Piece>& pieces() {
    static std::map<PieceKey, RobotArt::Piece> cache;
    return cache;
}

QImage paintAsset(RobotArt::Asset asset, double side, double scale) {
    const QSizeF square(side, side);
    switch (asset) {
    case RobotArt::Asset::tile:
        return cut(QRectF(QPointF(0, 0), square), scale, [&](QPainter& p) { RobotBody::paintTile(p, side); });
    case RobotArt::Asset::body:
        return cut(QRectF(QPointF(0, 0), square), scale, [&](QPainter& p) { RobotBody::paintBody(p, side); });
    case RobotArt::Asset::eyes:
        break;
    }
    // The happy eyes are stroked with the shut eyes' line width but at full light and glow, where
    // the shut eyes are dimmed.
    return glowingEyes(side, scale, RobotEyes::glow(), [&](QPainter& p) {
        strokeEyes(p, RobotEyes::happyEyes(square), RobotEyes::light(), RobotEyes::shutLineWidth * side);
    });
}

} // namespace

QPointF RobotArt::bulbCentre(double side) {
    return {bulbX * side, bulbY * side};
}

double RobotArt::renderScale(const Part& part, double scale) {
    return part.kind == Kind::wisp || part.kind == Kind::snooze ? 2 * scale : scale;
}

const QColor& RobotArt::shadeColor() {
    static const QColor color = [] {
        QColor c = QColor::fromRgbF(0.1f, 0.2f, 0.42f);
        c.setAlphaF(0.22f);
        return c;
    }();
    return color;
}

std::optional<QRectF> RobotArt::frame(const Part& part, double side, double scale) {
    if (!usable(side) || !usable(scale)) return std::nullopt;
    switch (part.kind) {
    case Kind::openEyes:
    case Kind::shutEyes:
    case Kind::deadEyes:
        return QRectF(0, 0, side, side);
    case Kind::halo:
        return discFrame(RobotAntennaLight::haloSpan * lightRadius * side, side);
    case Kind::ball:
        return discFrame(RobotAntennaLight::ballSpan * lightRadius * side, side);
    case Kind::shade:
        return discFrame(2 * lightRadius * side, side);
    case Kind::wisp: {
        // Checked before the subscript below, which does no checking of its own.
        if (part.index < 0 || part.index >= static_cast<int>(RobotWisp::all().size())) return std::nullopt;
        const QRectF bounds =
            RobotWisp::all()[static_cast<std::size_t>(part.index)].path(QSizeF(side, side)).boundingRect();
        return integral(bounds.adjusted(-2, -2, 2, 2));
    }
    case Kind::snooze: {
        const double rs = renderScale(part, scale);
        const QSize pixels = RobotSnooze::pixelSize(part.index, side, rs);
        if (pixels.isEmpty()) return std::nullopt;
        const double p = RobotSnooze::padding(side);
        // Dividing by the render scale turns pixels back into points: a letter image 50 pixels
        // wide at display scale 2 has a render scale of 4 and covers 12.5 points. Starting at
        // minus the padding puts the letter's unpadded corner at the origin, leaving its place in
        // the figure to whoever draws it.
        return QRectF(-p, -p, pixels.width() / rs, pixels.height() / rs);
    }
    }
    return std::nullopt;
}

std::optional<RobotArt::Piece> RobotArt::piece(const Part& part, double side, double scale) {
    if (!usable(side) || !usable(scale)) return std::nullopt;
    const PieceKey key{part, side, scale};
    auto& cache = pieces();
    if (const auto found = cache.find(key); found != cache.end()) return found->second;
    auto drawn = draw(part, side, scale);
    if (!drawn || drawn->image.isNull()) return std::nullopt;
    // Returns a copy of the stored piece. QImage shares its pixels until one side writes, so this
    // is cheap, and painting on the returned image leaves the cached one as it was.
    return cache.emplace(key, std::move(*drawn)).first->second;
}

std::size_t RobotArt::cachedPieces() {
    return pieces().size();
}

// Works like piece but with a cache of its own, so cachedPieces does not count these images. A
// null result is handed back without being stored, and the next request renders again.
QImage RobotArt::asset(Asset asset, double side, double scale) {
    if (!usable(side) || !usable(scale)) return {};
    static std::map<AssetKey, QImage> cache;
    const AssetKey key{asset, side, scale};
    if (const auto found = cache.find(key); found != cache.end()) return found->second;
    QImage drawn = paintAsset(asset, side, scale);
    if (drawn.isNull()) return drawn;
    return cache.emplace(key, std::move(drawn)).first->second;
}

} // namespace velkaro
