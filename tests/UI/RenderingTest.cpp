#include "UI/Rendering.hpp"

#include "Support/ImageCompare.hpp"
#include "Support/QtApplication.hpp"
#include "UI/DesktopScheme.hpp"
#include "UI/Ink.hpp"
#include "UI/MenuBarIcon.hpp"
#include "UI/SettingsWidgets.hpp"
#include "UI/ShapeContrast.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

namespace velkaro {
namespace {

TEST(Rendering, PinsStyleFontAndPalettes) {
    testing::ensureApplication(); // pins the light scheme
    const auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->baseStyle()->name(), "fusion");
    for (const int pixels : {11, 13, 20}) {
        SCOPED_TRACE(pixels);
        const QFontInfo shown(Rendering::font(pixels));
        EXPECT_EQ(shown.family(), "DejaVu Sans"); // loaded, not a fallback
        EXPECT_EQ(shown.pixelSize(), pixels);
    }
    EXPECT_EQ(QFontInfo(QApplication::font()).family(), "DejaVu Sans");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Rendering::palette(Rendering::Scheme::light).color(QPalette::Window));
    const auto light = Rendering::palette(Rendering::Scheme::light);
    const auto dark = Rendering::palette(Rendering::Scheme::dark);
    EXPECT_GT(light.color(QPalette::Window).lightness(), light.color(QPalette::WindowText).lightness());
    EXPECT_LT(dark.color(QPalette::Window).lightness(), dark.color(QPalette::WindowText).lightness());
}

// `over` drawn on the opaque `under`.
QColor composed(const QColor& over, const QColor& under) {
    const auto along = [a = over.alphaF()](float top, float bottom) { return (a * top) + ((1 - a) * bottom); };
    return QColor::fromRgbF(along(over.redF(), under.redF()), along(over.greenF(), under.greenF()),
                            along(over.blueF(), under.blueF()));
}

TEST(Rendering, EveryTextColourStandsFourAndAHalfToOneFromTheWindowAndTheBasesInEitherScheme) {
    for (const auto scheme : {Rendering::Scheme::light, Rendering::Scheme::dark}) {
        const QPalette palette = Rendering::palette(scheme);
        SCOPED_TRACE(scheme == Rendering::Scheme::light ? "light" : "dark");
        const std::pair<const char*, QColor> texts[] = {
            {"text", palette.color(QPalette::WindowText)},   {"secondary", Ink::secondary(palette)},
            {"placeholder", palette.color(QPalette::PlaceholderText)}, {"link", Ink::link(palette)},
            {"orange", Ink::orangeText(palette)},             {"red", Ink::redText(palette)},
            {"green", Ink::greenText(palette)},
        };
        for (const QPalette::ColorRole ground : {QPalette::Window, QPalette::Base}) {
            const QColor under = palette.color(ground);
            for (const auto& [name, colour] : texts)
                EXPECT_GE(testing::contrastRatio(composed(colour, under), under), 4.5) << name << " on " << under.name().toStdString();
        }
        EXPECT_GE(testing::contrastRatio(palette.color(QPalette::HighlightedText), palette.color(QPalette::Highlight)), 4.5);
    }
}

// The windows' secondary text (explanations, "Not tested yet") in the caption sizes: their
// thin stems cover their pixels in part, reaching some nine tenths of the colour on an X
// server's screen; drawn so, the text still stands 4.5:1 from the sections.
TEST(Rendering, SecondaryTextStandsFourAndAHalfToOneFromTheSectionsAsThinStemsDrawIt) {
    testing::ensureApplication();
    for (const auto scheme : {Rendering::Scheme::light, Rendering::Scheme::dark}) {
        SCOPED_TRACE(scheme == Rendering::Scheme::light ? "light" : "dark");
        QWidget window;
        window.setPalette(Rendering::palette(scheme));
        QGroupBox* section = SettingsWidgets::section(QString(), &window);
        section->resize(200, 100);
        QImage picture(window.size(), QImage::Format_ARGB32);
        picture.fill(window.palette().color(QPalette::Window));
        window.render(&picture);
        const QColor ground = picture.pixelColor(section->geometry().center());
        const QColor stems = composed(Ink::faded(SettingsWidgets::secondary(window.palette()), 0.9), ground);
        EXPECT_GE(testing::contrastRatio(stems, ground), 4.5) << ground.name().toStdString();
    }
}

// The controls of the windows in a section and, for the page's prominent button, on the
// window itself, drawn in each scheme at either ratio: the outline of each one's shape stands
// 3:1 from what is around it.
TEST(Rendering, EveryControlsShapeStandsThreeToOneFromWhatIsAroundItInEitherScheme) {
    testing::ensureApplication();
    for (const auto scheme : {Rendering::Scheme::light, Rendering::Scheme::dark}) {
        SCOPED_TRACE(scheme == Rendering::Scheme::light ? "light" : "dark");
        QWidget window;
        window.setPalette(Rendering::palette(scheme));
        auto* column = new QVBoxLayout(&window);
        QGroupBox* section = SettingsWidgets::section(QStringLiteral("Section"), &window);
        column->addWidget(section);
        auto& rows = *static_cast<QVBoxLayout*>(section->layout());
        auto* unticked = new QCheckBox(QStringLiteral("Unticked"), section);
        auto* ticked = new QCheckBox(QStringLiteral("Ticked"), section);
        ticked->setChecked(true);
        auto* radio = new QRadioButton(QStringLiteral("Radio"), section);
        auto* picker = new QComboBox(section); // as the forms' pickers, which only pass the wheel on
        picker->addItem(QStringLiteral("Automatic"));
        QPushButton* button = SettingsWidgets::button(QStringLiteral("Remove"), "remove", section);
        auto* field = new QLineEdit(section);
        for (QWidget* control : std::initializer_list<QWidget*>{unticked, ticked, radio, picker, button, field})
            rows.addWidget(control, 0, Qt::AlignLeft);
        QPushButton* prominent = SettingsWidgets::prominentButton(QStringLiteral("Continue"), &window);
        column->addWidget(prominent, 0, Qt::AlignRight);
        window.ensurePolished();
        window.resize(window.sizeHint());
        column->activate();
        rows.activate();

        const auto placed = [&](QWidget* control, QRect shape) { return QRectF(QRect(control->mapTo(&window, shape.topLeft()), shape.size())); };
        const auto indicator = [&](QAbstractButton* control, QStyle::SubElement element) {
            QStyleOptionButton option;
            option.initFrom(control);
            return placed(control, control->style()->subElementRect(element, &option, control));
        };
        const std::pair<const char*, QRectF> shapes[] = {
            {"unticked check box", indicator(unticked, QStyle::SE_CheckBoxIndicator)},
            {"ticked check box", indicator(ticked, QStyle::SE_CheckBoxIndicator)},
            {"radio button", indicator(radio, QStyle::SE_RadioButtonIndicator)},
            {"picker", placed(picker, picker->rect())},
            {"push button", placed(button, button->rect())},
            {"text field", placed(field, field->rect())},
            {"prominent button", placed(prominent, prominent->rect())},
        };
        for (const double ratio : {1.0, 2.0}) {
            QImage picture(window.size() * ratio, QImage::Format_ARGB32);
            picture.setDevicePixelRatio(ratio);
            picture.fill(window.palette().color(QPalette::Window));
            window.render(&picture);
            for (const auto& [name, shape] : shapes)
                EXPECT_GE(testing::shapeContrast(picture, shape), 3.0) << name << " at ratio " << ratio;
        }
    }
}

// One rule tells a dark colour wherever one is judged: a palette's window colour, the colour a
// tray shows behind its icons and a desktop's window colour. Dark is where white stands further
// from it than black: the greys up to 0x75, pure blue, but neither pure red nor 0x76.
TEST(Ink, OneRuleTellsADarkColourForAPaletteATrayAndADesktop) {
    const struct {
        QColor colour;
        bool dark;
    } cases[] = {
        {Qt::black, true},
        {QColor(0x32, 0x32, 0x32), true},  // the dark scheme's window
        {QColor(32, 35, 38), true},        // a dark desktop's
        {QColor(0x75, 0x75, 0x75), true},
        {QColor(0x76, 0x76, 0x76), false}, // black stands 4.62:1 from it, white 4.54:1
        {QColor(0x80, 0x80, 0x80), false},
        {QColor(0, 0, 255), true},
        {QColor(255, 0, 0), false},
        {QColor(0xEC, 0xEC, 0xEC), false}, // the light scheme's window
        {Qt::white, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colour.name().toStdString());
        EXPECT_EQ(Ink::isDarkColour(c.colour), c.dark);
        QPalette palette = Rendering::palette(Rendering::Scheme::light);
        palette.setColor(QPalette::Window, c.colour);
        EXPECT_EQ(Ink::isDark(palette), c.dark) << "a palette";
        const QColor ink = MenuBarIcon::ink({.foreground = std::nullopt, .background = c.colour},
                                            SchemePreference::unknown, palette, "");
        EXPECT_EQ(ink, c.dark ? MenuBarIcon::lightInk : MenuBarIcon::darkInk) << "a tray";
        const std::string kde = "[Colors:Window]\nBackgroundNormal=" + std::to_string(c.colour.red()) + "," +
                                std::to_string(c.colour.green()) + "," + std::to_string(c.colour.blue());
        const SchemePreference scheme = c.dark ? SchemePreference::dark : SchemePreference::light;
        EXPECT_EQ(DesktopScheme::fromKdeGlobals(kde), scheme) << "a desktop";
    }
}

} // namespace
} // namespace velkaro
