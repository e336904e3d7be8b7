#include "Support/ImageCompare.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace velkaro::testing {
namespace {

int channelDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

bool updatingGoldens() {
    const char* update = std::getenv("VELKARO_UPDATE_GOLDENS");
    return update && std::string_view(update) == "1";
}

} // namespace

ImageComparison compareImages(const QImage& actual, const QImage& expected, const ImageTolerance& tolerance) {
    ImageComparison result;
    if (actual.size() != expected.size()) {
        result.explanation = "size " + std::to_string(actual.width()) + "×" + std::to_string(actual.height()) +
                             ", expected " + std::to_string(expected.width()) + "×" +
                             std::to_string(expected.height());
        return result;
    }
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
    const QImage e = expected.convertToFormat(QImage::Format_ARGB32);
    result.diff = QImage(e.size(), QImage::Format_ARGB32);
    long differing = 0;
    for (int y = 0; y < e.height(); ++y) {
        for (int x = 0; x < e.width(); ++x) {
            const QRgb expectedPixel = e.pixel(x, y);
            const bool differs = channelDistance(a.pixel(x, y), expectedPixel) > tolerance.channelTolerance;
            if (differs) ++differing;
            const int faded = 255 - (255 - qGray(expectedPixel)) / 4;
            result.diff.setPixel(x, y, differs ? qRgb(255, 0, 0) : qRgb(faded, faded, faded));
        }
    }
    const long pixels = static_cast<long>(e.width()) * e.height();
    result.matches = static_cast<double>(differing) <= tolerance.differingShare * static_cast<double>(pixels);
    if (!result.matches)
        result.explanation = std::to_string(differing) + " of " + std::to_string(pixels) + " pixels differ";
    return result;
}

void expectMatchesGolden(const QImage& actual, const std::filesystem::path& golden,
                         const std::filesystem::path& outputFolder) {
    if (updatingGoldens()) {
        std::filesystem::create_directories(golden.parent_path());
        ASSERT_TRUE(actual.save(QString::fromStdString(golden.string()), "PNG")) << golden;
        return;
    }
    const QImage expected(QString::fromStdString(golden.string()));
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

} // namespace velkaro::testing
