#include "UI/Rendering.hpp"

#include "Support/QtApplication.hpp"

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

} // namespace
} // namespace velkaro
