/*
 * Draws an agent's logo tile: a faintly tinted rounded square and, over it, either the agent's
 * mark or a terminal symbol. The marks' path strings are parsed once into a shared table, and each
 * paint joins the table's paths with the fills that the mark itself holds. Colours that follow the
 * theme come from the palette passed to each call, so the table holds shapes alone and outlives a
 * palette change. The image form runs the same painting into a transparent picture.
 */
#include "UI/Panel/AgentLogoView.hpp"

#include "UI/Panel/Model/AgentLogo.hpp"
#include "UI/Shapes.hpp"
#include "UI/SymbolIcons.hpp"

#include <QBrush>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace velkaro {
namespace {

constexpr double padding = 5;
constexpr double cornerRadius = 8;
constexpr double fallbackSide = 14; // the symbol beside 12-pixel text

// Every known agent's layers as painter paths, read once for all of them together.
const std::map<std::string, std::vector<QPainterPath>, std::less<>>& paths() {
    // Built on the first call and kept until the program ends, so later paints parse no path text
    // and references to the table stay valid.
    static const auto table = [] {
        std::map<std::string, std::vector<QPainterPath>, std::less<>> out;
        for (const auto& [agent, key] : AgentLogo::markByAgentID()) {
            const AgentLogo* logo = AgentLogo::mark(agent);
            if (!logo) continue; // no mark under this key
            // One path goes in per layer, in the mark's order, so an index means the same layer
            // here and in `logo->layers`; `paint` relies on that to give each path its fill.
            auto& layers = out[agent];
            for (const auto& layer : logo->layers)
                layers.push_back(Shapes::painterPath(SVGPath::read(layer.path), layer.evenOdd ? Qt::OddEvenFill : Qt::WindingFill));
        }
        return out;
    }();
    return table;
}

QColor colorOf(AgentLogo::Hex value) {
    const auto c = AgentLogo::channels(value);
    return QColor(c.red, c.green, c.blue);
}

template <typename G> void addStops(G& gradient, const AgentLogo::Stops& stops) {
    for (const auto& [at, color] : stops) gradient.setColorAt(at, colorOf(color));
}

// Gradients pad past their ends, as the marks' art expects.
QBrush brushOf(const AgentLogo::Fill& fill, const QColor& current) {
    return std::visit(
        [&](const auto& f) -> QBrush {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, AgentLogo::Solid>) {
                return colorOf(f.color);
            } else if constexpr (std::is_same_v<F, AgentLogo::Linear>) {
                QLinearGradient g(QPointF(f.from.x, f.from.y), QPointF(f.to.x, f.to.y));
                addStops(g, f.stops);
                return g;
            } else if constexpr (std::is_same_v<F, AgentLogo::Radial>) {
                QRadialGradient g(QPointF(f.center.x, f.center.y), f.radius);
                addStops(g, f.stops);
                return g;
            } else {
                // The remaining kind of fill has no colour of its own and takes the one the caller
                // found in the palette.
                return current;
            }
        },
        fill);
}

} // namespace

bool AgentLogoView::hasMark(std::string_view agentID) {
    return AgentLogo::mark(agentID) && paths().contains(agentID);
}

void AgentLogoView::paint(QPainter& painter, QPointF origin, std::string_view agentID, const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = palette.color(QPalette::WindowText);
    tint.setAlphaF(0.07f);
    painter.fillPath(Shapes::continuousRoundedRect(QRectF(origin, QSizeF(side, side)), cornerRadius), tint);

    const AgentLogo* logo = AgentLogo::mark(agentID);
    const auto found = paths().find(agentID);
    if (logo && found != paths().end()) {
        const double canvas = side - 2 * padding;
        // Paths and gradient points are in a 24-unit square, so the 18-wide canvas scales both by
        // 0.75. The move comes first because the origin and the padding are in the painter's
        // units: after the scaling, 5 of padding would shrink to 3.75.
        painter.translate(origin + QPointF(padding, padding));
        painter.scale(canvas / 24, canvas / 24);
        const QColor current = palette.color(QPalette::Text);
        const auto& layerPaths = found->second;
        for (std::size_t i = 0; i < logo->layers.size() && i < layerPaths.size(); ++i)
            painter.fillPath(layerPaths[i], brushOf(logo->layers[i].fill, current));
    } else {
        // Centres the symbol: (28 - 14) / 2 leaves 7 on each side.
        const QPointF corner = origin + QPointF((side - fallbackSide) / 2, (side - fallbackSide) / 2);
        SymbolIcons::paint(painter, "terminal", QRectF(corner, QSizeF(fallbackSide, fallbackSide)),
                           palette.color(QPalette::PlaceholderText));
    }
    painter.restore();
}

QImage AgentLogoView::image(std::string_view agentID, const QPalette& palette, double ratio) {
    // Rounded up so that a fractional ratio does not cut the tile's edge: 28 at 1.3 is 36.4, which
    // takes 37 pixels.
    const int pixels = static_cast<int>(std::ceil(side * ratio));
    QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // With the ratio set before painting starts, the painter works in the tile's own 28 units; the
    // fill is needed because a new image's pixels are uninitialised.
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    paint(painter, QPointF(0, 0), agentID, palette);
    return out;
}

} // namespace velkaro
