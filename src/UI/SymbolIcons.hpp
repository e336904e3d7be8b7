#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainterPath>
#include <QRectF>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QPainter;

// Our own line glyphs for the named symbols the panel and the windows show ("gearshape",
// "chevron.right", "exclamationmark.triangle.fill" …). Each is one filled shape in a box
// of 24 × 24 units; "fill" variants are solid with their sign cut out, so whatever lies
// below shows through the sign. Main thread only.
namespace velkaro::SymbolIcons {

// Every name that has a glyph, in alphabetical order.
[[nodiscard]] const std::vector<std::string>& names();

// The glyph's shape in the 24-unit box, built once per name; none for an unknown name.
[[nodiscard]] std::optional<QPainterPath> shape(std::string_view name);

// Fills the glyph in `ink`, scaled to the largest square centred in `box`. An unknown name,
// or a painter that is not active, draws nothing and gives false.
bool paint(QPainter& painter, std::string_view name, const QRectF& box, const QColor& ink);

// The glyph on a transparent square of `side` logical pixels at device-pixel `ratio`; a
// null image for an unknown name.
[[nodiscard]] QImage image(std::string_view name, double side, const QColor& ink, double ratio);

// The glyph as an icon with pixmaps at ratios 1 and 2; a null icon for an unknown name.
[[nodiscard]] QIcon icon(std::string_view name, double side, const QColor& ink);

} // namespace velkaro::SymbolIcons
