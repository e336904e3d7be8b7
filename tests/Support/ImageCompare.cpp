/*
 * Judges pictures in tests in two ways: against a stored golden image, and by the mark a widget
 * draws around itself. For goldens, expectMatchesGolden loads the expected picture, has
 * compareImages count differing pixels, and writes files only on a mismatch. For marks,
 * focusMarkAround takes a picture before and after the focus moves, markAround reduces the changed
 * pixels to colours and counts, and expectStandsOut checks those with contrastRatio.
 */
#include "Support/ImageCompare.hpp"

#include <QApplication>
#include <QColor>
#include <QKeyEvent>
#include <QRect>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string_view>
#include <vector>

namespace velkaro::testing {
namespace {

// The largest difference of one channel, not the sum: (40, 90, 200) against (46, 94, 196) gives 6.
int channelDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

// Only the exact value "1" counts. The environment is read on every call, so a test can change it
// while running.
bool updatingGoldens() {
    const char* update = std::getenv("VELKARO_UPDATE_GOLDENS");
    return update && std::string_view(update) == "1";
}

} // namespace

ImageComparison compareImages(const QImage& actual, const QImage& expected, const ImageTolerance& tolerance) {
    ImageComparison result;
    // Pixels are compared by position, so sizes must agree first. This return leaves `diff` null,
    // which a caller must check before saving it.
    if (actual.size() != expected.size()) {
        result.explanation = "size " + std::to_string(actual.width()) + "×" + std::to_string(actual.height()) +
                             ", expected " + std::to_string(expected.width()) + "×" +
                             std::to_string(expected.height());
        return result;
    }
    // One common format, so that images stored differently, such as one loaded from a PNG, compare
    // by value.
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
    const QImage e = expected.convertToFormat(QImage::Format_ARGB32);
    result.diff = QImage(e.size(), QImage::Format_ARGB32);
    long differing = 0;
    for (int y = 0; y < e.height(); ++y) {
        for (int x = 0; x < e.width(); ++x) {
            const QRgb expectedPixel = e.pixel(x, y);
            const bool differs = channelDistance(a.pixel(x, y), expectedPixel) > tolerance.channelTolerance;
            if (differs) ++differing;
            // Squeezes the expected grey into the light range 192 to 255 (black gives 255 - 63 =
            // 192), so red stands out on it.
            const int faded = 255 - (255 - qGray(expectedPixel)) / 4;
            result.diff.setPixel(x, y, differs ? qRgb(255, 0, 0) : qRgb(faded, faded, faded));
        }
    }
    const long pixels = static_cast<long>(e.width()) * e.height();
    // With the default share of 0.002, 1200 pixels allow 2.4, so 2 differing pixels pass and 3
    // fail. Two empty images match, as 0 <= 0.
    result.matches = static_cast<double>(differing) <= tolerance.differingShare * static_cast<double>(pixels);
    if (!result.matches)
        result.explanation = std::to_string(differing) + " of " + std::to_string(pixels) + " pixels differ";
    return result;
}

void expectMatchesGolden(const QImage& actual, const std::filesystem::path& golden,
                         const std::filesystem::path& outputFolder) {
    // Updating returns before any comparison, so such a run fails only when the golden can't be
    // written.
    if (updatingGoldens()) {
        std::filesystem::create_directories(golden.parent_path());
        ASSERT_TRUE(actual.save(QString::fromStdString(golden.string()), "PNG")) << golden;
        return;
    }
    const QImage expected(QString::fromStdString(golden.string()));
    // Returns from this function only; the calling test goes on after the failure.
    ASSERT_FALSE(expected.isNull()) << "no golden image " << golden;
    const auto comparison = compareImages(actual, expected);
    if (comparison.matches) return;
    std::filesystem::create_directories(outputFolder);
    const auto stem = golden.stem().string();
    const auto actualPath = outputFolder / (stem + ".actual.png");
    const auto diffPath = outputFolder / (stem + ".diff.png");
    actual.save(QString::fromStdString(actualPath.string()), "PNG");
    if (!comparison.diff.isNull()) comparison.diff.save(QString::fromStdString(diffPath.string()), "PNG");
    ADD_FAILURE() << "image differs from " << golden << ": " << comparison.explanation << "; see " << actualPath
                  << " and " << diffPath;
}

std::filesystem::path imageOutputFolder() {
    return std::filesystem::path(VELKARO_BINARY_DIR) / "test-images";
}

// Symmetric in its arguments, as the lighter colour is always the numerator: white and black give
// 1.05 / 0.05 = 21. Alpha is ignored.
double contrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Both pictures must have the same size, since `marked` is read at the coordinates of `plain`.
MarkAround markAround(const QImage& plain, const QImage& marked, const QRect& control) {
    std::map<QRgb, int> colours;
    std::map<QRgb, int> under;
    std::vector<QPoint> changed;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            // Changes inside the control, such as its own focused look, are not part of the mark.
            if (control.contains(x, y) || marked.pixel(x, y) == plain.pixel(x, y)) continue;
            ++colours[marked.pixel(x, y)];
            ++under[plain.pixel(x, y)];
            changed.emplace_back(x, y);
        }
    MarkAround found;
    found.pixels = static_cast<int>(changed.size());
    // Leaves the colours invalid and avoids asking `mostCommon` for the maximum of an empty map.
    if (changed.empty()) return found;
    // On a tie the smallest QRgb value wins, as the map is ordered and the first maximum is taken.
    const auto mostCommon = [](const std::map<QRgb, int>& counts) {
        return std::ranges::max_element(counts, {}, &std::pair<const QRgb, int>::second)->first;
    };
    found.colour = QColor(mostCommon(colours));
    found.background = QColor(mostCommon(under));
    // `rgb()` always has full alpha, so `plain` must be opaque here, or its background pixels
    // would count as drawn.
    for (const QPoint& at : changed)
        if (plain.pixel(at) != found.background.rgb()) ++found.onDrawn;
    return found;
}

MarkAround focusMarkAround(QWidget& window, QWidget& control, Qt::FocusReason reason) {
    const auto picture = [&] {
        QCoreApplication::processEvents(); // what follows the focus, once what changed has settled
        return window.grab().toImage();
    };
    // The control may already have the focus; without clearing it the mark would be in both
    // pictures and no change would be found.
    if (QWidget* had = QApplication::focusWidget()) had->clearFocus();
    const QImage plain = picture();
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    QApplication::sendEvent(&window, &shift);
    control.setFocus(reason);
    return markAround(plain, picture(), QRect(control.mapTo(&window, QPoint(0, 0)), control.size()));
}

void expectStandsOut(const MarkAround& mark) {
    // Must stop here when nothing changed, because the colours checked below are then not set.
    ASSERT_GT(mark.pixels, 0) << "no mark";
    EXPECT_GE(contrastRatio(mark.colour, mark.background), 3.0)
        << mark.colour.name().toStdString() << " on " << mark.background.name().toStdString();
    EXPECT_EQ(mark.onDrawn, 0) << "pixels of the mark on what else is drawn";
}

} // namespace velkaro::testing
