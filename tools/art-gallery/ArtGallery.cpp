/*
 * Paints a single sheet of art for a person to look at, by calling the program's own icon, logo
 * and symbol renderers and placing their images in labelled grids. A running y, passed by
 * reference from section to section, holds the first free row: each section starts there and
 * leaves it below what it drew, so the order of the calls is the order on the sheet. The painter
 * works in plain pixels, and images rendered at ratio 2 are laid out by their pixel size, not
 * their size in points.
 */
#include "ArtGallery.hpp"

#include "UI/MenuBarIcon.hpp"
#include "UI/Panel/AgentLogoView.hpp"
#include "UI/Panel/Model/AgentLogo.hpp"
#include "UI/PanelFonts.hpp"
#include "UI/Rendering.hpp"
#include "UI/SymbolIcons.hpp"

#include <QPainter>

namespace velkaro {
namespace {

using Scheme = Rendering::Scheme;

constexpr int margin = 24;
constexpr int width = 1360;
const QColor paper(0xFF, 0xFF, 0xFF);
const QColor label(0x1D, 0x1D, 0x1F);

// An image enlarged by a whole factor without smoothing, so its pixels show.
QImage enlarged(const QImage& image, int factor) {
    QImage out = image.scaled(image.width() * factor, image.height() * factor, Qt::IgnoreAspectRatio,
                              Qt::FastTransformation);
    // A ratio carried over from the source would make the painter shrink the image again; at 1,
    // each enlarged pixel covers one pixel of the sheet.
    out.setDevicePixelRatio(1);
    return out;
}

// Here y is the text's baseline, not its top, so callers add room for the letters above it.
void text(QPainter& p, int x, int y, const QString& s, PanelFonts::Style style = PanelFonts::Style::caption,
          QFont::Weight weight = QFont::Normal, const QColor& color = label) {
    p.setFont(PanelFonts::font(style, weight));
    p.setPen(color);
    p.drawText(QPointF(x, y), s);
}

// Moves y down by 42 in all: 28 to the title's baseline and 14 below it, where the section's
// content may start.
void heading(QPainter& p, int& y, const QString& s) {
    y += 28;
    text(p, margin, y, s, PanelFonts::Style::title2, QFont::Bold);
    y += 14;
}

// The status icon: one row per look; for each bar, each ink at ratio 1 (×4) and 2 (×2).
void icons(QPainter& p, int& y) {
    heading(p, y, QStringLiteral("Menu-bar icon: ratio 1 ×4 and ratio 2 ×2, in three inks, on a light and a dark bar"));
    struct Ink {
        const char* name;
        QColor color;
    };
    // The order matters further down: the actual-size strips pick their ink from this array by
    // index.
    const Ink inks[] = {
        {"light palette", MenuBarIcon::ink({}, SchemePreference::unknown, Rendering::palette(Scheme::light), "")},
        {"dark palette", MenuBarIcon::ink({}, SchemePreference::unknown, Rendering::palette(Scheme::dark), "")},
        {"GNOME", MenuBarIcon::ink({}, SchemePreference::unknown, Rendering::palette(Scheme::light), "GNOME")},
    };
    const QColor bars[] = {Rendering::palette(Scheme::light).color(QPalette::Window), QColor(0x1E, 0x1E, 0x1E)};
    // A bar holds three inks at two ratios each, with 4 pixels of padding at both ends: 3 * 2 * 92
    // + 8 = 560. The bars start at x 174 and 750, so the second ends at 1310, inside the sheet's
    // 1360.
    const int labelWidth = 150, cell = 92, bar = 3 * 2 * cell + 8;
    y += 8;
    for (int b = 0; b < 2; ++b) {
        const int x0 = margin + labelWidth + b * (bar + 16);
        text(p, x0, y + 10, b == 0 ? QStringLiteral("light bar") : QStringLiteral("dark bar"), PanelFonts::Style::callout,
             QFont::Bold);
        for (int i = 0; i < 3; ++i) text(p, x0 + i * 2 * cell + 4, y + 26, QString::fromLatin1(inks[i].name));
    }
    y += 34;
    for (const auto& [name, look] : ArtGallery::looks()) {
        text(p, margin, y + 46, QString::fromStdString(name), PanelFonts::Style::body);
        for (int b = 0; b < 2; ++b) {
            const int x0 = margin + labelWidth + b * (bar + 16);
            p.fillRect(QRect(x0, y, bar, cell), bars[b]);
            for (int i = 0; i < 3; ++i) {
                // Only the look with dead eyes is rendered with `colored` set; the strips at
                // actual size below follow the same rule.
                const bool colored = look.eyes == MenuBarLook::Eyes::dead;
                for (const int ratio : {1, 2}) {
                    // 4 / ratio gives factor 4 at ratio 1 and 2 at ratio 2, so an icon with twice
                    // the pixels comes out equally large and the two can be compared side by side.
                    const QImage icon = enlarged(MenuBarIcon::render(look, colored, inks[i].color, ratio), 4 / ratio);
                    // Each ink takes two neighbouring columns, ratio 1 first: ink 1 at ratio 2
                    // lands in column 1 * 2 + 2 - 1 = 3, which is 276 pixels past the first.
                    p.drawImage(QPoint(x0 + 4 + (i * 2 + ratio - 1) * cell, y + 6), icon);
                }
            }
        }
        y += cell + 6;
    }
    // Every look at its real size, at ratio 1 and then 2, in the ink that suits each bar.
    text(p, margin, y + 34, QStringLiteral("actual size"), PanelFonts::Style::body);
    for (int b = 0; b < 2; ++b) {
        const int x0 = margin + labelWidth + b * (bar + 16);
        const QColor ink = inks[b == 0 ? 0 : 2].color;
        p.fillRect(QRect(x0, y, bar, 56), bars[b]);
        int x = x0 + 8;
        for (const int ratio : {1, 2}) {
            for (const auto& named : ArtGallery::looks()) {
                const QImage icon = MenuBarIcon::render(named.look, named.look.eyes == MenuBarLook::Eyes::dead, ink, ratio);
                // The target is the icon's own pixel count, so a ratio-2 icon is drawn pixel for
                // pixel instead of at half its size; it is centred in the strip's height of 56.
                p.drawImage(QRect(x, y + (56 - icon.height()) / 2, icon.width(), icon.height()), icon);
                x += icon.width() + 6;
            }
            x += 14;
        }
    }
    y += 56 + 6;
}

// The logo tiles of every known agent and the fallback, at ratio 2, on both palettes.
void logos(QPainter& p, int& y) {
    heading(p, y, QStringLiteral("Agent logos: tiles at ratio 2, light and dark palette"));
    std::vector<std::string> agents;
    for (const auto& [agent, key] : AgentLogo::markByAgentID()) agents.push_back(agent);
    agents.push_back("user:aider"); // no mark: the fallback
    const int perRow = 10, cellW = (width - 2 * margin) / perRow, cellH = 86;
    for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
        const QPalette palette = Rendering::palette(scheme);
        // Rounds up, so a last row that is partly filled still gets its background: 11 agents need
        // (11 + 9) / 10 = 2 rows.
        const int rows = (static_cast<int>(agents.size()) + perRow - 1) / perRow;
        y += 8;
        p.fillRect(QRect(margin, y, width - 2 * margin, rows * cellH), palette.color(QPalette::Window));
        for (std::size_t i = 0; i < agents.size(); ++i) {
            // The index runs along the rows: agent 12 goes to column 2 of row 1, at x 24 + 2 * 131
            // = 286.
            const int x = margin + static_cast<int>(i % perRow) * cellW;
            const int top = y + static_cast<int>(i / perRow) * cellH;
            const QImage tile = AgentLogoView::image(agents[i], palette, 2);
            p.drawImage(QRect(x + (cellW - tile.width()) / 2, top + 8, tile.width(), tile.height()), tile);
            const QString name = QString::fromStdString(agents[i]);
            // The metrics come from the painter's current font, so it must be set before the name
            // is measured for centring.
            p.setFont(PanelFonts::font(PanelFonts::Style::caption));
            const int w = p.fontMetrics().horizontalAdvance(name);
            text(p, x + (cellW - w) / 2, top + 78, name, PanelFonts::Style::caption, QFont::Normal,
                 palette.color(QPalette::WindowText));
        }
        y += rows * cellH;
    }
}

// Every symbol glyph at 48 pixels and at 16, 13 and 10 pixels, on both palettes.
void symbols(QPainter& p, int& y) {
    heading(p, y, QStringLiteral("Symbols: 24 px at ratio 2, then 16, 13 and 10 px at ratio 1"));
    const auto& names = SymbolIcons::names();
    const int perRow = 7, cellW = (width - 2 * margin) / perRow, cellH = 84;
    for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
        const QPalette palette = Rendering::palette(scheme);
        const QColor ink = palette.color(QPalette::WindowText);
        const int rows = (static_cast<int>(names.size()) + perRow - 1) / perRow;
        y += 8;
        p.fillRect(QRect(margin, y, width - 2 * margin, rows * cellH), palette.color(QPalette::Window));
        for (std::size_t i = 0; i < names.size(); ++i) {
            const int x = margin + 10 + static_cast<int>(i % perRow) * cellW;
            const int top = y + 8 + static_cast<int>(i / perRow) * cellH;
            const QImage large = SymbolIcons::image(names[i], 24, ink, 2);
            p.drawImage(QRect(x, top, large.width(), large.height()), large);
            int sx = x + 60;
            for (const int side : {16, 13, 10}) {
                const QImage small = SymbolIcons::image(names[i], side, ink, 1);
                // The small glyphs share a bottom edge at top + 32, whatever their side: the one
                // of 16 starts at top + 16, the one of 10 at top + 22.
                p.drawImage(QRect(sx, top + 32 - side, side, side), small);
                sx += side + 8;
            }
            text(p, x, top + 66, QString::fromStdString(names[i]), PanelFonts::Style::caption, QFont::Normal, ink);
        }
        y += rows * cellH;
    }
}

} // namespace

// The list is built on the first call and lives until the program ends, so callers may keep
// references into it. A look added here gets its own row and a place in the strips of icons at
// actual size.
const std::vector<ArtGallery::NamedLook>& ArtGallery::looks() {
    using E = MenuBarLook::Eyes;
    static const std::vector<NamedLook> all{
        {"happy", {E::happy, 1.0, false}},           {"open", {E::open, 1.0, false}},
        {"closed", {E::closed, 1.0, false}},         {"closed, paused", {E::closed, 1.0, true}},
        {"closed, 0.45", {E::closed, 0.45, false}}, {"dead", {E::dead, 1.0, false}},
    };
    return all;
}

QImage ArtGallery::sheet() {
    // The height is an upper bound. The sections together must stay within it, since drawing below
    // the last row is lost; a longer list of agents or symbols may call for a larger value.
    QImage out(width, 1900, QImage::Format_ARGB32_Premultiplied);
    out.fill(paper);
    int y = 0;
    {
        QPainter p(&out);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        icons(p, y);
        logos(p, y);
        symbols(p, y);
    }
    // The inner scope has ended the painter by now, so the drawing is complete when the used part
    // is cut out, with a margin below it.
    return out.copy(0, 0, width, y + margin);
}

} // namespace velkaro
