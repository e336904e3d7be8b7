/*
 * Checks four PanelFonts styles in three weights against the font Qt really resolves, so a
 * substituted face or digits of uneven width fail here.
 */
#include "UI/PanelFonts.hpp"

#include "Support/QtApplication.hpp"

#include <QFontInfo>
#include <QFontMetricsF>

#include <gtest/gtest.h>

namespace velkaro {
namespace {

TEST(PanelFonts, EveryStyleIsThePinnedFaceWithDigitsOfOneWidth) {
    testing::ensureApplication();
    using S = PanelFonts::Style;
    const std::pair<S, int> styles[] = {{S::body, 13}, {S::callout, 12}, {S::caption, 10}, {S::title2, 17}};
    for (const auto& [style, pixels] : styles) {
        for (const auto weight : {QFont::Normal, QFont::Medium, QFont::Bold}) {
            // The thousands hold the pixel size and the rest the weight, so 13 pixels traces as 13
            // followed by three digits.
            SCOPED_TRACE(pixels * 1000 + weight);
            const QFont font = PanelFonts::font(style, weight);
            EXPECT_EQ(font.pixelSize(), pixels);
            // QFontInfo reports the matched font, whereas QFont would only repeat the requested
            // family.
            EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("DejaVu Sans"));
            // Medium must not count as bold.
            EXPECT_EQ(QFontInfo(font).bold(), weight == QFont::Bold);
            // Counting numbers must not change width as their digits change.
            const QFontMetricsF metrics(font);
            for (const QChar digit : QStringLiteral("123456789"))
                EXPECT_EQ(metrics.horizontalAdvance(digit), metrics.horizontalAdvance(QLatin1Char('0')));
        }
    }
}

} // namespace
} // namespace velkaro
