/*
 * Checks the image comparison on a small drawn picture, a blue block on white, and on altered
 * copies of it. The first test calls compareImages directly with changes on either side of the
 * default tolerance. The second goes through expectMatchesGolden with a golden saved in a
 * temporary folder, then reads back the files that a mismatch leaves.
 */
#include "Support/ImageCompare.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QPainter>

#include <cstdlib>

namespace velkaro::testing {
namespace {

QImage picture() {
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(QRect(10, 5, 12, 18), QColor(40, 90, 200));
    return image;
}

TEST(ImageCompare, ToleratesSmallChangesAndRejectsShifts) {
    const QImage original = picture();
    QImage slightly = original;
    slightly.setPixelColor(15, 10, QColor(46, 94, 196)); // within the channel tolerance
    QImage onePixel = original;
    onePixel.setPixelColor(0, 0, Qt::black); // 1 of 1200 pixels: within the share
    QImage shifted(original.size(), original.format());
    shifted.fill(Qt::white);
    // The block's columns 10 to 21 move to 13 to 24, so 6 columns of 18 rows differ: 108 pixels
    // where 2.4 are allowed.
    QPainter(&shifted).drawImage(QPoint(3, 0), original);
    const QImage otherSize = original.copy(0, 0, 39, 30);

    struct Case {
        const char* name;
        const QImage& actual;
        bool matches;
    };
    const Case cases[] = {
        {"itself", original, true},         {"within tolerance", slightly, true}, {"one pixel", onePixel, true},
        {"shifted", shifted, false},         {"other size", otherSize, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = compareImages(c.actual, original);
        EXPECT_EQ(result.matches, c.matches) << result.explanation;
    }
}

TEST(ImageCompare, AMismatchLeavesTheActualAndADiffImage) {
    ensureApplication();
    const TempDir folder;
    const QImage original = picture();
    const auto golden = folder.path() / "picture.png";
    ASSERT_TRUE(original.save(QString::fromStdString(golden.string()), "PNG"));
    QImage shifted(original.size(), original.format());
    shifted.fill(Qt::white);
    QPainter(&shifted).drawImage(QPoint(0, 4), original);

    ::unsetenv("VELKARO_UPDATE_GOLDENS");
    // Needs the variable unset above: in update mode this would rewrite the golden and compare
    // nothing.
    expectMatchesGolden(original, golden, folder.path() / "out");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "out"));
    // Catches the expected failure so that this test passes, and requires the pixel count's text,
    // which a size mismatch would not give.
    EXPECT_NONFATAL_FAILURE(expectMatchesGolden(shifted, golden, folder.path() / "out"), "pixels differ");
    const QImage diff(QString::fromStdString((folder.path() / "out" / "picture.diff.png").string()));
    ASSERT_FALSE(diff.isNull());
    // The block's rows 5 to 22 move to 9 to 26, so row 6 is blue in the golden and white in the
    // shifted picture.
    EXPECT_EQ(diff.pixelColor(10, 6), QColor(Qt::red)); // uncovered by the shift
    // White in both pictures, so it stays faded.
    EXPECT_NE(diff.pixelColor(30, 6), QColor(Qt::red));
    EXPECT_TRUE(compareImages(QImage(QString::fromStdString((folder.path() / "out" / "picture.actual.png").string())),
                              shifted)
                    .matches);
}

} // namespace
} // namespace velkaro::testing
