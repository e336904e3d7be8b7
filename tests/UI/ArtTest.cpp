/*
 * Checks drawing code in three ways: by the elements and outline of a path, by counting or
 * comparing pixels, and by matching a whole sheet against a stored image. The geometry tests need
 * no application object, while the tests that draw icons, logos or the sheet call
 * `ensureApplication()` first. The pixel tests use loose bounds, so they catch blank, filled or
 * wrongly coloured drawings, and the golden comparison covers the finished look.
 */
#include "ArtGallery.hpp"
#include "UI/Panel/AgentLogoView.hpp"
#include "UI/Panel/Model/AgentLogo.hpp"
#include "UI/Rendering.hpp"
#include "UI/Shapes.hpp"
#include "UI/SymbolIcons.hpp"

#include "Support/ImageCompare.hpp"
#include "Support/QtApplication.hpp"

#include <QPainter>

#include <gtest/gtest.h>

namespace velkaro {
namespace {

// The goldens folder is a sibling of the fixtures folder, hence the step up through
// `parent_path()`.
const std::filesystem::path goldens = std::filesystem::path(VELKARO_FIXTURES).parent_path() / "Goldens";

TEST(Shapes, PlainPathsBecomePainterPaths) {
    using K = PathElement::Kind;
    // Has each kind of element, and ends with a line that follows a close without a move of its
    // own.
    const PlainPath plain{{K::move, {{1, 2}}},           {K::line, {{5, 2}}},
                          {K::quadratic, {{6, 3}, {5, 6}}}, {K::cubic, {{4, 7}, {2, 7}, {1, 6}}},
                          {K::close, {}},                {K::line, {{9, 9}}}};
    const QPainterPath path = Shapes::painterPath(plain, Qt::OddEvenFill);
    EXPECT_EQ(path.fillRule(), Qt::OddEvenFill);
    // The equal cubic's control points lie two thirds of the way from each end to the quadratic's
    // control point (6, 3). From (5, 2) that gives (5 + 2/3, 2 + 2/3), and from (5, 6) it gives (5
    // + 2/3, 4).
    struct Expected {
        QPainterPath::ElementType type;
        QPointF at;
    };
    // The quadratic is kept as the equal cubic; the line after the close starts a new
    // subpath at the closed one's start.
    const Expected expected[] = {
        {QPainterPath::MoveToElement, {1, 2}},     {QPainterPath::LineToElement, {5, 2}},
        {QPainterPath::CurveToElement, {5 + 2.0 / 3, 2 + 2.0 / 3}}, {QPainterPath::CurveToDataElement, {5 + 2.0 / 3, 4}},
        {QPainterPath::CurveToDataElement, {5, 6}}, {QPainterPath::CurveToElement, {4, 7}},
        {QPainterPath::CurveToDataElement, {2, 7}}, {QPainterPath::CurveToDataElement, {1, 6}},
        {QPainterPath::LineToElement, {1, 2}},      {QPainterPath::MoveToElement, {1, 2}},
        {QPainterPath::LineToElement, {9, 9}},
    };
    // Six plain elements become eleven: a curve takes three entries, and the close gives a line
    // back to (1, 2) plus the move that the next line needs. A wrong count must stop here, or the
    // loop could read past `expected`.
    ASSERT_EQ(path.elementCount(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < path.elementCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(path.elementAt(i).type, expected[i].type);
        EXPECT_NEAR(path.elementAt(i).x, expected[i].at.x(), 1e-9);
        EXPECT_NEAR(path.elementAt(i).y, expected[i].at.y(), 1e-9);
    }
}

TEST(Shapes, ContinuousCornersStayInsideCircularOnes) {
    const QRectF box(2, 3, 28, 28);
    struct Case {
        double radius;
        bool cornerFilled;
    };
    // Radius 100 is far more than half of the 28-wide box, yet must still give a path that fills
    // the box's bounds. Zero and negative radii give plain square corners.
    for (const Case c : {Case{8, false}, Case{100, false}, Case{0, true}, Case{-3, true}}) {
        SCOPED_TRACE(c.radius);
        const QPainterPath path = Shapes::continuousRoundedRect(box, c.radius);
        EXPECT_EQ(path.boundingRect(), box);
        EXPECT_TRUE(path.contains(box.center()));
        EXPECT_TRUE(path.contains(QPointF(box.center().x(), box.top() + 0.2))); // the edges stay straight
        EXPECT_EQ(path.contains(box.topLeft() + QPointF(0.3, 0.3)), c.cornerFilled);
        EXPECT_EQ(path.contains(box.bottomRight() - QPointF(0.3, 0.3)), c.cornerFilled);
    }
    // A continuous corner of radius 8 leaves the edge earlier than a circular one.
    QPainterPath circular;
    circular.addRoundedRect(box, 8, 8);
    // The circle's centre is 8 in from both edges, so this point is 1.5 and 7.8 away from it. 2.25
    // + 60.84 = 63.09 is just under 64, which puts it barely inside the circular corner.
    const QPointF nearCorner = box.topLeft() + QPointF(6.5, 0.2);
    EXPECT_TRUE(circular.contains(nearCorner));
    EXPECT_FALSE(Shapes::continuousRoundedRect(box, 8).contains(nearCorner));
}

TEST(SymbolIcons, EveryNameDrawsAndUnknownNamesDoNot) {
    testing::ensureApplication();
    for (const auto& name : SymbolIcons::names()) {
        SCOPED_TRACE(name);
        const QImage image = SymbolIcons::image(name, 24, Qt::black, 1).convertToFormat(QImage::Format_ARGB32);
        // Counts the pixels that are more than half opaque. The upper bound below is 432 of 576,
        // so an empty image and a filled square both fail.
        int inked = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) inked += image.pixelColor(x, y).alpha() > 128;
        EXPECT_GT(inked, 20);
        EXPECT_LT(inked, 24 * 24 * 3 / 4);
    }
    EXPECT_TRUE(SymbolIcons::image("gearshape.2", 24, Qt::black, 1).isNull());
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    EXPECT_FALSE(SymbolIcons::paint(painter, "no.such.symbol", QRectF(0, 0, 8, 8), Qt::black));
}

TEST(AgentLogoView, MarksSharedAndTheFallbackForOthers) {
    testing::ensureApplication();
    const QPalette light = Rendering::palette(Rendering::Scheme::light);
    // Both images use the same palette, so a match means that the two agent IDs lead to the same
    // drawing.
    const auto same = [&](const char* a, const char* b) {
        return testing::compareImages(AgentLogoView::image(a, light, 2), AgentLogoView::image(b, light, 2), {0, 0}).matches;
    };
    EXPECT_TRUE(same("codex", "codex-desktop"));
    EXPECT_TRUE(same("cursor-agent", "cursor-desktop"));
    EXPECT_TRUE(same("user:aider", "vscode")); // both the fallback
    // Without this, the first match could also come from "codex" getting the fallback.
    EXPECT_FALSE(same("codex", "user:aider"));
    EXPECT_FALSE(AgentLogoView::hasMark("user:aider"));
    // Adding an agent to the mark table without a mark that the view can draw fails here.
    for (const auto& [agent, key] : AgentLogo::markByAgentID()) {
        SCOPED_TRACE(agent);
        EXPECT_TRUE(AgentLogoView::hasMark(agent));
    }
}

TEST(AgentLogoView, CurrentLayersTakeThePalettesText) {
    testing::ensureApplication();
    for (const auto scheme : {Rendering::Scheme::light, Rendering::Scheme::dark}) {
        const QPalette palette = Rendering::palette(scheme);
        const QColor text = palette.color(QPalette::Text);
        const QImage tile = AgentLogoView::image("grok", palette, 2).convertToFormat(QImage::Format_ARGB32);
        int solid = 0;
        for (int y = 0; y < tile.height(); ++y)
            for (int x = 0; x < tile.width(); ++x) {
                const QColor c = tile.pixelColor(x, y);
                if (c.alpha() < 255) continue; // the tile's faint ground or an edge
                ++solid;
                EXPECT_NEAR(c.red(), text.red(), 2);
                EXPECT_NEAR(c.blue(), text.blue(), 2);
            }
        // A tile with no opaque pixel would pass the loop without a single colour being compared.
        EXPECT_GT(solid, 100);
    }
}

TEST(ArtGallery, TheSheetMatchesItsGolden) {
    testing::ensureApplication();
    // A deliberate change to what the sheet draws needs a new art-gallery.png as well.
    testing::expectMatchesGolden(ArtGallery::sheet(), goldens / "art-gallery.png", testing::imageOutputFolder() / "ArtGallery");
}

} // namespace
} // namespace velkaro
