#pragma once

#include <QImage>
#include <QPalette>
#include <QPointF>

#include <string_view>

class QPainter;

// The logo tile of an agent's row: a 28 × 28 continuous rounded square in the primary
// colour at 7 % over which the agent's mark is drawn in an 18 × 18 canvas (5 of padding);
// an agent without a mark (a user-named one, an unknown desktop agent) gets the
// "terminal" symbol in the secondary colour instead. Layers filled with the current
// colour take the palette's text colour. Main thread only.
namespace velkaro::AgentLogoView {

inline constexpr double side = 28;

// Draws the tile with its top-left corner at `origin`.
void paint(QPainter& painter, QPointF origin, std::string_view agentID, const QPalette& palette);

// The tile alone on a transparent image at device-pixel `ratio`.
[[nodiscard]] QImage image(std::string_view agentID, const QPalette& palette, double ratio);

// Whether the agent is drawn with a mark rather than the fallback symbol.
[[nodiscard]] bool hasMark(std::string_view agentID);

} // namespace velkaro::AgentLogoView
