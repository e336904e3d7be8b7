#include "UI/Rendering.hpp"

#include "Support/ImageCompare.hpp"
#include "Support/QtApplication.hpp"
#include "UI/Ink.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QStyle>

namespace velkaro {
namespace {

TEST(Rendering, PinsStyleFontAndPalettes) {
    testing::ensureApplication(); // pins the light scheme
    EXPECT_EQ(QApplication::style()->name(), "fusion");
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

} // namespace
} // namespace velkaro
