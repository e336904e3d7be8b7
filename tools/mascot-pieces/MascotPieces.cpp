/*
 * Lays out the art pieces of the robot figure on a sheet and shows how they stack into whole
 * figures. Two tables name the pieces and a third describes the looks; each palette gets a block
 * that walks the piece tables at two sides and two ratios, then assembles the looks. Frames are in
 * points of the figure's square, while the sheet is in pixels, so sizes are multiplied by the
 * ratio on the way. A block is painted on its own canvas first, because its height is known only
 * once it is drawn, and the used part is then copied to the sheet.
 */
#include "MascotPieces.hpp"

#include "UI/Panel/Robot/RobotArt.hpp"
#include "UI/PanelFonts.hpp"
#include "UI/Rendering.hpp"
#include "UI/Shapes.hpp"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

namespace velkaro {
namespace {

using Scheme = Rendering::Scheme;
using Part = RobotArt::Part;
using Tint = RobotAntennaLight::Tint;
using Asset = RobotArt::Asset;

constexpr int margin = 24;
constexpr int gap = 16;
// Rows of cells do not wrap, so a row's cells and gaps must fit in this width. At side 100 and
// ratio 2 a full square alone takes 200 pixels plus the gap.
constexpr int width = 1340;
const QColor paper(0xFF, 0xFF, 0xFF);
const QColor heading(0x1D, 0x1D, 0x1F);

// One piece of art on the sheet: an image over a frame in points.
struct Drawn {
    QImage image;
    QRectF frame;
};

// When `asset` is set, `part` is a default value that is not read.
struct Item {
    QString name;
    std::optional<Asset> asset; // else `part`
    Part part;
};

const std::vector<Item>& squares() {
    static const std::vector<Item> items{
        {QStringLiteral("tile"), Asset::tile, {}},
        {QStringLiteral("body"), Asset::body, {}},
        {QStringLiteral("happy eyes"), Asset::eyes, {}},
        {QStringLiteral("openEyes"), {}, Part::openEyes()},
        {QStringLiteral("shutEyes"), {}, Part::shutEyes()},
        {QStringLiteral("deadEyes"), {}, Part::deadEyes()},
    };
    return items;
}

const std::vector<Item>& smallPieces() {
    static const std::vector<Item> items{
        {QStringLiteral("halo blue"), {}, Part::halo(Tint::blue)},
        {QStringLiteral("halo amber"), {}, Part::halo(Tint::amber)},
        {QStringLiteral("halo red"), {}, Part::halo(Tint::red)},
        {QStringLiteral("ball blue"), {}, Part::ball(Tint::blue)},
        {QStringLiteral("ball amber"), {}, Part::ball(Tint::amber)},
        {QStringLiteral("ball red"), {}, Part::ball(Tint::red)},
        {QStringLiteral("shade"), {}, Part::shade()},
        {QStringLiteral("wisp 0"), {}, Part::wisp(0)},
        {QStringLiteral("wisp 1"), {}, Part::wisp(1)},
        {QStringLiteral("wisp 2"), {}, Part::wisp(2)},
        {QStringLiteral("snooze 0"), {}, Part::snooze(0)},
        {QStringLiteral("snooze 1"), {}, Part::snooze(1)},
    };
    return items;
}

// A whole asset covers the full square, so its frame is made up here; a loose part brings its own
// frame. Gives nothing when there is no piece for the part, and the cell then says so.
std::optional<Drawn> render(const Item& item, double side, double ratio) {
    if (item.asset) return Drawn{RobotArt::asset(*item.asset, side, ratio), QRectF(0, 0, side, side)};
    const auto piece = RobotArt::piece(item.part, side, ratio);
    if (!piece) return std::nullopt;
    return Drawn{piece->image, piece->frame};
}

// Five significant digits without trailing zeros: 100.0 becomes "100" and 12.34567 becomes
// "12.346".
QString number(double v) {
    return QString::number(v, 'g', 5);
}

void text(QPainter& p, QPointF at, const QString& s, const QColor& color,
          PanelFonts::Style style = PanelFonts::Style::caption, QFont::Weight weight = QFont::Normal) {
    p.setFont(PanelFonts::font(style, weight));
    p.setPen(color);
    p.drawText(at, s);
}

// Leaves the caption font set on the painter; that does no harm to later labels, as text() sets
// its own font each time.
int textWidth(QPainter& p, const QString& s, QFont::Weight weight = QFont::Normal) {
    p.setFont(PanelFonts::font(PanelFonts::Style::caption, weight));
    return p.fontMetrics().horizontalAdvance(s);
}

// One cell: the piece at its pixel size (its frame times `ratio`) inside the dashed frame,
// its name and frame under it. Returns the cell's width; `height` grows to the cell's.
int cell(QPainter& p, int x, int y, const Item& item, double side, double ratio, const QPalette& palette,
         int& height) {
    const QColor ink = palette.color(QPalette::WindowText);
    const auto drawn = render(item, side, ratio);
    const QString frameText = drawn ? QStringLiteral("%1, %2, %3 × %4")
                                          .arg(number(drawn->frame.x()), number(drawn->frame.y()),
                                               number(drawn->frame.width()), number(drawn->frame.height()))
                                    : QStringLiteral("no piece");
    // The painter has ratio 1, so points become pixels here: a frame of 30 × 20 at ratio 2 takes
    // 60 × 40. A missing piece gets an empty box of 20 × 20 to keep its place in the row.
    const QSizeF size = drawn ? drawn->frame.size() * ratio : QSizeF(20, 20);
    const QRectF target(x, y, size.width(), size.height());
    if (drawn) p.drawImage(target, drawn->image);
    QPen dashed(palette.color(QPalette::PlaceholderText), 1, Qt::DashLine);
    p.setPen(dashed);
    p.setBrush(Qt::NoBrush);
    // Half a pixel outwards puts the line of width 1 just outside the art, so the frame doesn't
    // cover the piece's edge pixels.
    p.drawRect(target.adjusted(-0.5, -0.5, 0.5, 0.5));
    const int below = y + static_cast<int>(std::ceil(size.height())) + 14;
    text(p, QPointF(x, below), item.name, ink, PanelFonts::Style::caption, QFont::Bold);
    text(p, QPointF(x, below + 13), frameText, ink);
    // The largest value wins, so one variable passed along a row ends as the height of its tallest
    // cell. An image 200 high gives 200 + 14 + 18 = 232.
    height = std::max(height, below + 18 - y);
    // A label can be wider than a small piece, so the widest of the three counts; otherwise the
    // next cell would start on top of the text.
    return std::max({static_cast<int>(std::ceil(size.width())), textWidth(p, item.name, QFont::Bold),
                     textWidth(p, frameText)});
}

// A rough assembly of the pieces for one look, as the figure will stack them, at side 100
// drawn at `ratio`, with the rest values of the moving parts.
struct Look {
    QString name;
    double happyEyes;                            // opacity of the happy eyes
    std::optional<Part> eyes;                    // the eye piece shown instead
    std::vector<std::pair<Part, double>> lights; // with their opacity at rest
    int wisps;
    bool letters;
};

// Looks with an eye piece have the happy eyes at opacity 0, as both would be drawn over each
// other. Lights are painted in list order, so a halo must come before its ball to lie beneath it.
const std::vector<Look>& looks() {
    static const std::vector<Look> all{
        {QStringLiteral("awake, three wisps"), 1, {}, {{Part::halo(Tint::blue), 0.4875}}, 3, false},
        {QStringLiteral("attentive"),
         0,
         Part::openEyes(),
         {{Part::halo(Tint::amber), 0.825}, {Part::ball(Tint::amber), 1}},
         0,
         false},
        {QStringLiteral("asleep"), 0, Part::shutEyes(), {{Part::shade(), 1}}, 0, true},
        {QStringLiteral("off (dim eyes)"), 0.3, {}, {{Part::shade(), 1}}, 0, false},
        {QStringLiteral("stopped"),
         0,
         Part::deadEyes(),
         {{Part::halo(Tint::red), 0.55}, {Part::ball(Tint::red), 1}},
         0,
         false},
    };
    return all;
}

// A missing piece is skipped. Opacity goes back to 1 afterwards, because it is painter state and
// would fade whatever is drawn next.
void drawPiece(QPainter& p, const std::optional<RobotArt::Piece>& piece, double opacity) {
    if (!piece) return;
    p.setOpacity(opacity);
    p.drawImage(piece->frame, piece->image);
    p.setOpacity(1);
}

// Later images cover earlier ones: tile, body, eyes, lights, wisps, letters. After the scale,
// coordinates are in points of the square while the images hold the pixels for `ratio`. The save
// and restore keep the shift, scale and clip from reaching the label that follows.
void assemble(QPainter& p, QPointF origin, const Look& look, double ratio) {
    constexpr double side = 100;
    p.save();
    p.translate(origin);
    p.scale(ratio, ratio);
    // Cuts off what reaches past the tile's rounded outline, whose radius is 22.5 at side 100.
    p.setClipPath(Shapes::continuousRoundedRect(QRectF(0, 0, side, side), 0.225 * side));
    p.drawImage(QRectF(0, 0, side, side), RobotArt::asset(Asset::tile, side, ratio));
    p.drawImage(QRectF(0, 0, side, side), RobotArt::asset(Asset::body, side, ratio));
    p.setOpacity(look.happyEyes);
    p.drawImage(QRectF(0, 0, side, side), RobotArt::asset(Asset::eyes, side, ratio));
    p.setOpacity(1);
    if (look.eyes) drawPiece(p, RobotArt::piece(*look.eyes, side, ratio), 1);
    for (const auto& [part, opacity] : look.lights)
        drawPiece(p, RobotArt::piece(part, side, ratio), opacity);
    for (int i = 0; i < look.wisps; ++i)
        drawPiece(p, RobotArt::piece(Part::wisp(i), side, ratio), 1);
    if (look.letters) {
        // The letters stand at 0.62 and 0.3 of their paths, as in a still frame.
        const double rest[] = {0.62, 0.3};
        for (int i = 0; i < 2; ++i) {
            const auto letter = RobotArt::piece(Part::snooze(i), side, ratio);
            if (!letter) continue;
            const double t = rest[i];
            const QPointF from((0.77 - 0.07 * i) * side, (0.17 + 0.09 * i) * side);
            const QPointF to((0.82 - 0.07 * i) * side, (0.06 + 0.09 * i) * side);
            // The path point is added to the letter's own frame corner. For letter 0, t = 0.62
            // between (77, 17) and (82, 6) gives an offset of (80.1, 10.18); for letter 1, t = 0.3
            // gives (71.5, 22.7).
            const QPointF at = letter->frame.topLeft() + from + t * (to - from);
            // The opacity is 0 at both ends of the path and 1 in the middle: about 0.93 at 0.62
            // and 0.81 at 0.3.
            p.setOpacity(std::sin(std::numbers::pi * t));
            p.drawImage(QRectF(at, letter->frame.size()), letter->image);
            p.setOpacity(1);
        }
    }
    p.restore();
}

// The pieces on one palette; returns the block's height.
int block(QImage& out, int top, Scheme scheme) {
    const QPalette palette = Rendering::palette(scheme);
    const QColor ink = palette.color(QPalette::WindowText);
    // The height is an upper bound; content below it would be lost.
    QImage canvas(width, 2400, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(palette.color(QPalette::Window));
    int y = 16;
    {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        text(p, QPointF(margin, y + 16),
             scheme == Scheme::light ? QStringLiteral("Light palette") : QStringLiteral("Dark palette"), ink,
             PanelFonts::Style::title2, QFont::Bold);
        y += 30;
        for (const double side : {100.0, 60.0}) {
            for (const double ratio : {2.0, 1.0}) {
                text(p, QPointF(margin, y + 14),
                     QStringLiteral("side %1, ratio %2").arg(number(side), number(ratio)), ink,
                     PanelFonts::Style::callout, QFont::Bold);
                y += 26;
                for (const auto* items : {&squares(), &smallPieces()}) {
                    // Both start anew for each row, so the row of small pieces isn't pushed down
                    // by the height of the squares above it.
                    int x = margin, height = 0;
                    for (const auto& item : *items)
                        x += cell(p, x, y, item, side, ratio, palette, height) + gap;
                    y += height + 12;
                }
                y += 6;
            }
        }
        text(p, QPointF(margin, y + 14),
             QStringLiteral("Put together at side 100, ratio 2 (moving parts at rest)"), ink,
             PanelFonts::Style::callout, QFont::Bold);
        y += 26;
        int x = margin;
        for (const auto& look : looks()) {
            assemble(p, QPointF(x, y), look, 2);
            text(p, QPointF(x, y + 214), look.name, ink, PanelFonts::Style::caption, QFont::Bold);
            // A figure is 200 pixels wide, side 100 at ratio 2, so each look takes 224 with its
            // spacing.
            x += 200 + gap + 8;
        }
        y += 230;
    }
    // The canvas painter has ended with its scope, so the canvas is finished before it is read.
    // Only its first y rows are copied.
    QPainter sheet(&out);
    sheet.drawImage(QPoint(0, top), canvas, QRect(0, 0, width, y));
    return y;
}

} // namespace

QImage MascotPieces::sheet() {
    // Room for the 74 rows above the blocks and two full canvases of 2400, which is 4874.
    QImage out(width, 5200, QImage::Format_ARGB32_Premultiplied);
    out.fill(paper);
    int y = margin;
    {
        QPainter p(&out);
        p.setRenderHint(QPainter::TextAntialiasing);
        text(p, QPointF(margin, y + 16),
             QStringLiteral(
                 "Mascot pieces: every piece in its dashed frame, at sides 100 and 60, ratios 2 and 1"),
             heading, PanelFonts::Style::title2, QFont::Bold);
        text(p, QPointF(margin, y + 36),
             QStringLiteral("Frames are in points of the figure's square (x, y, width × height); images are "
                            "shown at their pixel size."),
             heading, PanelFonts::Style::callout);
    }
    // The title's painter must be gone by here: block() opens its own on the same image, and Qt
    // allows one active painter per image.
    y += 50;
    for (const Scheme scheme : {Scheme::light, Scheme::dark})
        y += block(out, y, scheme);
    return out.copy(0, 0, width, y);
}

} // namespace velkaro
