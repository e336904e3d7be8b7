// The attention and battery lines: layouts, buttons, colours and the battery glyph.
#include "UI/Ink.hpp"
#include "UI/Panel/AttentionLine.hpp"
#include "UI/Panel/BatteryLine.hpp"
#include "UI/Panel/PanelMetrics.hpp"
#include "UI/ReduceMotion.hpp"
#include "UI/Rendering.hpp"

#include "PanelTestKit.hpp"
#include "Support/ImageCompare.hpp"
#include "Support/QtApplication.hpp"

#include <QAbstractButton>
#include <QAccessible>

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using testing::PanelRig;

constexpr int lineWidth = 288; // the panel's head inside its padding

// Reads the name through Qt's accessibility interface, as a screen reader would. Qt owns the
// interface, so it is not deleted here.
QString spokenName(QWidget& widget) { return QAccessible::queryAccessibleInterface(&widget)->text(QAccessible::Name); }

// Each channel is compared by itself and alpha is ignored: with the default tolerance 100 matches
// 106 but not 107.
bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// `over` seen through `tint` at `opacity`.
QColor blended(const QColor& over, const QColor& tint, double opacity) {
    // The tint's own alpha counts as well. For an opaque tint at 0.1, a channel of 1.0 under a
    // tint of 0.2 becomes 1.0 - 0.8 × 0.1 = 0.92.
    const double a = tint.alphaF() * opacity;
    return QColor::fromRgbF(static_cast<float>(over.redF() + (tint.redF() - over.redF()) * a),
                            static_cast<float>(over.greenF() + (tint.greenF() - over.greenF()) * a),
                            static_cast<float>(over.blueF() + (tint.blueF() - over.blueF()) * a));
}

class AttentionLineTest : public ::testing::Test {
  protected:
    // The comma expression runs ensureApplication() and yields true. Members are initialised in
    // the order of declaration, so this must stay above the line, which is a widget.
    bool application = (testing::ensureApplication(), true); // before any widget

    AttentionLine& show(PanelAttention attention) {
        line.setAttention(attention);
        // The height depends on the text and its layout at this width, so it is asked for after
        // the attention is set.
        line.resize(lineWidth, line.heightForWidth(lineWidth));
        return line;
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (QAbstractButton* button : line.buttons()) out.push_back(spokenName(*button).toStdString());
        return out;
    }

    // Declared before the line, whose callback appends to it.
    std::vector<PanelAction> performed;
    AttentionLine line{[this](const PanelAction& action) { performed.push_back(action); }};
};

TEST_F(AttentionLineTest, TakesTheFirstLayoutThatFits) {
    using K = PanelAttention::Kind;
    using L = AttentionLine::Layout;
    const std::string longText = "Your computer slept at 7:00 AM: the lid was closed on battery and the helper is not set up";
    struct Case {
        const char* name;
        PanelAttention attention;
        L layout;
        std::vector<std::string> buttons; // spoken names, in order
    };
    // The layout depends on the length of the text and on which actions come with it: the same
    // long text is stacked without actions, but sits beside a lone cross.
    const Case cases[] = {
        {"short, with its actions", {K::helperLost, "Set up the helper", {PanelAction::setUpLidClosed()}}, L::row, {"Set up…"}},
        {"long, without actions", {K::safetyStop, longText, {}}, L::stacked, {}},
        {"a long sleep note keeps its cross at the right",
         {K::sleptAnyway, longText, {PanelAction::dismissSleepNote()}},
         L::besideCross,
         {"Dismiss"}},
        {"a long lid-closed hint puts its link and cross below",
         {K::lidClosedNotSetUp, longText, {PanelAction::setUpLidClosed(), PanelAction::dismissLidClosedHint()}},
         L::stacked,
         {"Set up…", "Dismiss"}},
        {"two helper actions",
         {K::helperNotResponding,
          "agent zumbrel cannot reach its helper. Your computer will sleep when you close the lid on battery.",
          {PanelAction::tryHelperAgain(), PanelAction::allowHelperAgain()}},
         L::stacked,
         {"Try again", "Allow the helper again"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One line serves all cases, so each also checks that the buttons and layout of the
        // previous case are replaced.
        show(c.attention);
        EXPECT_EQ(line.layoutFor(lineWidth), c.layout);
        EXPECT_EQ(titles(), c.buttons);
        const QRect message = line.message().geometry();
        // The first pixel row of the bottom padding. QRect::bottom() is the last row inside a
        // rectangle, so a message that ends here has bottom() + 1 equal to it.
        const int bottom = line.height() - AttentionLine::paddingY;
        switch (c.layout) {
        case L::row:
            // In a row the message and its button share a centre line, whatever their heights.
            EXPECT_EQ(line.buttons().front()->geometry().center().y(), message.center().y());
            break;
        case L::besideCross: {
            const QRect cross = line.buttons().front()->geometry();
            // QRect::right() is the last column inside, hence the extra 1: the cross ends exactly
            // where the right padding begins.
            EXPECT_EQ(cross.right(), lineWidth - 1 - AttentionLine::paddingX);
            EXPECT_GT(cross.left(), message.right());
            EXPECT_LT(cross.bottom(), message.top() + message.height() / 2) << "beside the first line, not below";
            EXPECT_EQ(message.left(), AttentionLine::paddingX);
            break;
        }
        case L::stacked:
            EXPECT_EQ(message.top(), AttentionLine::paddingY);
            // Compares the free space on the left and on the right; an odd remainder cannot be
            // halved, so one pixel of difference is allowed.
            EXPECT_NEAR(message.left() - AttentionLine::paddingX, lineWidth - AttentionLine::paddingX - 1 - message.right(), 1)
                << "centred";
            for (QAbstractButton* button : line.buttons()) EXPECT_GT(button->geometry().top(), message.bottom());
            // Without buttons the message is the last item and must reach down to the bottom
            // padding.
            if (line.buttons().empty()) {
                EXPECT_EQ(message.bottom() + 1, bottom);
            }
            break;
        }
        // Side by side, in order.
        for (std::size_t i = 1; i < line.buttons().size(); ++i) {
            EXPECT_EQ(line.buttons()[i]->geometry().center().y(), line.buttons()[i - 1]->geometry().center().y());
            EXPECT_GT(line.buttons()[i]->geometry().left(), line.buttons()[i - 1]->geometry().right());
        }
    }
}

TEST_F(AttentionLineTest, EachButtonPerformsItsAction) {
    const PanelAttention attention{PanelAttention::Kind::lidClosedNotSetUp, "Your computer still sleeps with the lid closed on battery",
                                   {PanelAction::setUpLidClosed(), PanelAction::dismissLidClosedHint()}};
    show(attention);
    // The buttons are clicked in their shown order, so the comparison below checks the order of
    // the actions as well as their pairing.
    for (QAbstractButton* button : line.buttons()) testing::click(*button);
    EXPECT_EQ(performed, attention.actions);
    // The message is one element read with its text.
    auto* message = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(&line.message()));
    EXPECT_EQ(message->text(QAccessible::Name).toStdString(), attention.text);
    // No children means that the icon and the text are not announced as separate elements.
    EXPECT_EQ(message->childCount(), 0);
}

TEST_F(AttentionLineTest, TintsIconAndBackgroundByKind) {
    using K = PanelAttention::Kind;
    for (const auto scheme : {Rendering::Scheme::light, Rendering::Scheme::dark}) {
        const QPalette palette = Rendering::palette(scheme);
        line.setPalette(palette);
        for (const K kind : {K::helperSwitchedOff, K::helperLost, K::safetyStop, K::reachableNeedsLidClosed}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + (scheme == Rendering::Scheme::light ? " light" : " dark"));
            // Of the kinds tried here only helperSwitchedOff is red; the other three are orange.
            const bool red = kind == K::helperSwitchedOff;
            // Two colours are in play: the tint is mixed into the background, while the icon uses
            // the text variant. The other kind's text colour is kept to prove that it does not
            // appear.
            const QColor tint = red ? Ink::red(palette) : Ink::orange(palette);
            const QColor ink = red ? Ink::redText(palette) : Ink::orangeText(palette);
            const QColor other = red ? Ink::orangeText(palette) : Ink::redText(palette);
            show({kind, "Short", {}});
            const QImage image = testing::grab(line);
            const QColor window = palette.color(QPalette::Window);
            // A faint rounded background: the tint at 10 % inside, nothing in the corner.
            const QColor plate = image.pixelColor(4, image.height() / 2);
            EXPECT_TRUE(near(plate, blended(window, tint, AttentionLine::tintOpacity), 2));
            // The two corner samples bracket the radius: one pixel in must still show the window,
            // five pixels in must already be tinted.
            EXPECT_TRUE(near(image.pixelColor(1, 1), window, 1)) << "a rounded corner";
            EXPECT_FALSE(near(image.pixelColor(5, 5), window, 1)) << "a corner no rounder than the radius";
            // The icon is drawn in the tint's colour for text, which stands 3:1 from the plate.
            const QRect icon = line.message().geometry().adjusted(0, 0, -(line.message().width() - 14), 0);
            // The rectangle is the message cut down to its first 14 columns: for a width of 100,
            // 86 are taken off the right.
            const QImage iconPixels = image.copy(icon);
            EXPECT_FALSE(testing::boundsOf(iconPixels, [&](const QColor& c) { return near(c, ink, 20); }).isEmpty());
            // A wide tolerance of 20 is used for both searches, so even a near match with the
            // wrong colour fails.
            EXPECT_TRUE(testing::boundsOf(iconPixels, [&](const QColor& c) { return near(c, other, 20); }).isEmpty());
            // A contrast ratio starts at 1, for equal colours. The strongest pixel is judged
            // because the softened edges of the icon are fainter than its ink.
            double strongest = 1;
            for (int y = 0; y < iconPixels.height(); ++y)
                for (int x = 0; x < iconPixels.width(); ++x)
                    strongest = std::max(strongest, testing::contrastRatio(iconPixels.pixelColor(x, y), plate));
            EXPECT_GE(strongest, 3.0);
        }
    }
}

class BatteryLineTest : public ::testing::Test {
  protected:
    // Initialised first, so the application exists before the rig, the context and any line a test
    // creates.
    bool application = (testing::ensureApplication(), true);
    PanelRig rig;
    PanelContext context{rig.services()};
};

TEST_F(BatteryLineTest, ShowsPercentDotAndConsequenceByLevel) {
    using L = PanelBattery::Level;
    const QPalette palette = Rendering::palette(Rendering::Scheme::light);
    const QColor secondary = Ink::secondary(palette);
    struct Case {
        PanelBattery battery;
        std::vector<std::pair<QString, QColor>> texts;
    };
    // The colour of the percentage follows the level and not the floor: 4% is red although no
    // limit is set. When stopped, the text names the charge at which work resumes, 25%, five above
    // the floor of 20.
    const Case cases[] = {
        {{.percent = 64, .floor = std::nullopt, .level = L::normal},
         {{"64%", secondary}, {"·", Ink::tertiary(palette)}, {"no battery limit", secondary}}},
        {{.percent = 27, .floor = 20, .level = L::nearFloor},
         {{"27%", Ink::orangeText(palette)}, {"·", Ink::tertiary(palette)}, {"sleeps at 20%", secondary}}},
        // Stopped at the floor: no separate percentage and no dot.
        {{.percent = 19, .floor = 20, .level = L::stopped}, {{"starts again at 25%", secondary}}},
        {{.percent = 4, .floor = std::nullopt, .level = L::nearEmpty},
         {{"4%", Ink::redText(palette)}, {"·", Ink::tertiary(palette)}, {"no battery limit", secondary}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.battery.percent);
        // A new line for each case means that its battery is a first charge, with nothing to
        // animate from.
        BatteryLine line(context);
        line.setPalette(palette);
        line.setBattery(c.battery);
        std::vector<std::pair<QString, QColor>> shown;
        for (const auto& text : line.texts()) shown.emplace_back(text.text, text.colour);
        // Pairs are compared in order, so a swapped text or a dot in the wrong place fails as well
        // as a wrong colour.
        EXPECT_EQ(shown, c.texts);
        // One element, named by the battery's spoken label.
        auto* spoken = QAccessible::queryAccessibleInterface(&line);
        EXPECT_EQ(spoken->text(QAccessible::Name).toStdString(), c.battery.accessibilityLabel());
        EXPECT_EQ(spoken->childCount(), 0);
    }
}

TEST_F(BatteryLineTest, TheGlyphIsBodyLevelAndCap) {
    // Drawn four times larger, outline in red and level in blue.
    const double ratio = 4;
    const auto glyphAt = [&](double fill) {
        // The canvas is 30 × 12 points, which makes 120 × 48 pixels. With the device pixel ratio
        // set, the painter works in points while the measured bounds are in pixels.
        QImage image(static_cast<int>(30 * ratio), static_cast<int>(12 * ratio), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::white);
        QPainter painter(&image);
        BatteryGlyph::paint(painter, QPointF(1, 1), fill, QColor(255, 0, 0), QColor(0, 0, 255));
        return image;
    };
    // White has high green and blue, so the limits of 120 keep the background and its palest
    // blends with the ink out of the bounds.
    const auto red = [](const QColor& c) { return c.red() > 200 && c.green() < 120 && c.blue() < 120; };
    const auto blue = [](const QColor& c) { return c.blue() > 200 && c.red() < 120; };
    const QImage full = glyphAt(1.0);
    // The glyph starts at 1 point, so 4 pixels. Its width is 20 + 1 + 1.5 = 22.5 points, which
    // makes 90 pixels, and its height of 10 makes 40.
    EXPECT_EQ(testing::boundsOf(full, red), QRect(4, 4, 90, 40)) << "a 20 × 10 body and its 1.5 × 4 cap, 1 apart";
    EXPECT_EQ(testing::boundsOf(full, blue), QRect(12, 12, 64, 24)) << "a 16 × 6 level, 2 inside the body";
    // The body ends at pixel 84 and the cap starts at 88, so this cut holds the cap alone: 1.5 × 4
    // points, or 6 × 16 pixels.
    const QImage capOnly = full.copy(QRect(88, 0, 30, 48));
    EXPECT_EQ(testing::boundsOf(capOnly, red).size(), QSize(6, 16));
    // A charge above zero is never thinner than one point; none is empty.
    EXPECT_EQ(testing::boundsOf(glyphAt(0.01), blue).width(), 4);
    EXPECT_TRUE(testing::boundsOf(glyphAt(0.0), blue).isEmpty());
}

TEST_F(BatteryLineTest, ANewChargeFillsWithTheSpringUnlessMotionIsReduced) {
    BatteryLine line(context);
    line.resize(200, 20);
    line.show();
    line.setBattery({.percent = 41, .floor = 20, .level = PanelBattery::Level::normal});
    EXPECT_DOUBLE_EQ(line.shownFill(), 0.41) << "the first charge is shown at once";

    line.setBattery({.percent = 20, .floor = 20, .level = PanelBattery::Level::nearFloor});
    // Shortly after the change the fill must be under way: below the old 0.41 and not yet at the
    // new 0.20.
    rig.advance(0.05);
    EXPECT_GT(line.shownFill(), 0.20);
    EXPECT_LT(line.shownFill(), 0.41);
    // Together with the 0.05 s already passed this is beyond the spring's settling time, so the
    // target is shown exactly.
    rig.advance(PanelMetrics::stateChange().settlingDuration());
    EXPECT_DOUBLE_EQ(line.shownFill(), 0.20);

    // Turned on only after the spring has settled, so the jump to 0.40 is due to the setting and
    // not to an animation still running.
    ReduceMotion::set(true);
    line.setBattery({.percent = 40, .floor = 20, .level = PanelBattery::Level::normal});
    EXPECT_DOUBLE_EQ(line.shownFill(), 0.40);
    EXPECT_EQ(line.texts().front().text, "40%");
    ReduceMotion::set(false);
}

} // namespace
} // namespace velkaro
