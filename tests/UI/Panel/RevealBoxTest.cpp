// The reveal box of the agent list's blocks, and text widths.
#include "UI/Panel/PanelMetrics.hpp"
#include "UI/Panel/RevealBox.hpp"
#include "UI/Panel/TextFit.hpp"

#include "PanelTestKit.hpp"
#include "Support/QtApplication.hpp"

#include <QAccessible>
#include <QAbstractButton>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cmath>

namespace velkaro {
namespace {

using testing::PanelRig;

// place() has to follow setOpen(), because it sizes the box from the currentHeight() of that
// moment. Members are destroyed in reverse order, so window goes before the context and the rig
// that its box was built with.
class RevealBoxTest : public ::testing::Test {
  protected:
    // The comma expression calls ensureApplication() for its effect and stores true. As the first
    // member it runs before the widgets below are built, and Qt needs an application object before
    // any QWidget.
    bool application = (testing::ensureApplication(), true);
    PanelRig rig;
    PanelContext context{rig.services()};
    QWidget window;
    QPushButton* row = new QPushButton(QStringLiteral("A row"));
    RevealBox* box = new RevealBox(context, row, RevealBox::rowHoverBleed, &window);
    int clicks = 0;

    void SetUp() override {
        QObject::connect(row, &QAbstractButton::clicked, [this] { ++clicks; });
        window.resize(300, 200);
        window.show();
    }
    // Places the box as a stack would: at its drawn height, reaching the bleed beyond its place.
    void place() { box->setGeometry(-static_cast<int>(box->bleed()), 0, 300 + 2 * static_cast<int>(box->bleed()), static_cast<int>(std::ceil(box->currentHeight()))); }
    // A row without an opacity effect is drawn in full, so that case counts as 1.
    double opacity() const {
        const auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(row->graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    }
};

TEST_F(RevealBoxTest, AClosedBlockShowsNothingTakesNoClicksAndIsHiddenYetKeepsItsHeight) {
    // With std::nullopt as the motion the new state holds at once, so the clock need not advance
    // before the checks.
    box->setOpen(false, 80, std::nullopt);
    place();
    EXPECT_EQ(box->currentHeight(), 0);
    EXPECT_EQ(box->heightForWidth(300), 0);
    EXPECT_EQ(row->height(), 80) << "the content keeps its full height inside the clip";
    // The box starts at minus the bleed and the row is inset by the same amount, so the row's left
    // edge lands on 0 in the window.
    EXPECT_EQ(row->geometry().left(), RevealBox::rowHoverBleed);
    EXPECT_EQ(row->width(), 300) << "as wide as the place given; its highlight may reach into the bleed";
    EXPECT_EQ(opacity(), 0);
    EXPECT_TRUE(row->testAttribute(Qt::WA_TransparentForMouseEvents));
    auto* spoken = QAccessible::queryAccessibleInterface(box);
    EXPECT_TRUE(spoken->state().invisible);
    EXPECT_EQ(spoken->childCount(), 0);

    box->setOpen(true, 80, std::nullopt);
    place();
    EXPECT_EQ(box->currentHeight(), 80);
    EXPECT_EQ(opacity(), 1);
    EXPECT_FALSE(row->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The interface was fetched while the box was closed; asking it again shows that it follows
    // the box's present state.
    EXPECT_FALSE(spoken->state().invisible);
    EXPECT_EQ(spoken->childCount(), 1);
    testing::click(*row);
    EXPECT_EQ(clicks, 1);
}

TEST_F(RevealBoxTest, OpeningGrowsTheClipAndClosingStopsInputAtOnce) {
    box->setOpen(false, 80, std::nullopt);
    int heard = 0;
    box->setOnHeightChange([&] { ++heard; });
    box->setOpen(true, 80, PanelMetrics::disclose());
    // The clock has not moved yet, but the layout height is already the final 80; only the drawn
    // height follows the animation.
    EXPECT_EQ(box->heightForWidth(300), 80) << "where the clip settles";
    // Halfway the clip must lie strictly between 0 and 80. The bounds leave the easing curve free.
    rig.advance(PanelMetrics::disclose().duration / 2);
    const Reveal halfway = box->reveal();
    EXPECT_GT(halfway.visibleHeight, 0);
    EXPECT_LT(halfway.visibleHeight, 80);
    EXPECT_GT(heard, 0) << "each frame tells the stack";
    EXPECT_EQ(row->height(), 80);

    rig.advance(PanelMetrics::disclose().duration);
    EXPECT_EQ(box->currentHeight(), 80);
    box->setOpen(false, 80, PanelMetrics::conceal());
    EXPECT_TRUE(row->testAttribute(Qt::WA_TransparentForMouseEvents)) << "closing takes no more clicks";
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(box)->state().invisible);
    EXPECT_EQ(box->currentHeight(), 80) << "yet it is still drawn";
    // The extra 0.01 carries the clock past the end, so rounding at the last instant cannot leave
    // a sliver of height.
    rig.advance(PanelMetrics::conceal().duration + 0.01);
    EXPECT_EQ(box->currentHeight(), 0);
}

TEST(TextFit, MeasuresTextsRoundedUpToWholePixels) {
    testing::ensureApplication();
    using S = PanelFonts::Style;
    EXPECT_EQ(TextFit::width(QString(), S::body, false), 0);
    for (const S style : {S::body, S::callout, S::caption}) {
        SCOPED_TRACE(static_cast<int>(style));
        const QString text = QStringLiteral("Claude Code · since 14:05");
        const double exact = QFontMetricsF(PanelFonts::font(style)).horizontalAdvance(text);
        // Rounding up keeps a text from being cut: an advance of 120.2 needs 121 pixels.
        EXPECT_EQ(TextFit::width(text, style, false), std::ceil(exact));
        // Texts that differ only in their digits measure alike.
        EXPECT_EQ(TextFit::width(QStringLiteral("Working for 11 minutes"), style, true),
                  TextFit::width(QStringLiteral("Working for 48 minutes"), style, true));
    }
}

} // namespace
} // namespace velkaro
