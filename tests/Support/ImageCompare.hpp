#pragma once

#include <QImage>

#include <filesystem>
#include <string>

namespace velkaro::testing {

// Images are equal enough when no channel of a pixel differs by more than
// `channelTolerance` out of 255, except in at most `differingShare` of the pixels (font
// rasterising and anti-aliasing move a few edge pixels between machines).
struct ImageTolerance {
    int channelTolerance = 8;
    double differingShare = 0.002;
};

struct ImageComparison {
    bool matches = false;
    std::string explanation; // why not: sizes, or how many pixels differ
    QImage diff;             // differing pixels red on a faded copy of the expected image
};

[[nodiscard]] ImageComparison compareImages(const QImage& actual, const QImage& expected,
                                            const ImageTolerance& tolerance = {});

// Compares `actual` with the golden PNG `golden` as a test expectation. On a mismatch it
// writes "<name>.actual.png" and "<name>.diff.png" into `outputFolder` (the test's output
// folder) and says where. With VELKARO_UPDATE_GOLDENS=1 in the environment the golden is
// written instead (look at it before committing).
void expectMatchesGolden(const QImage& actual, const std::filesystem::path& golden,
                         const std::filesystem::path& outputFolder);

// The folder where image tests leave their actual and diff images: under the build tree.
[[nodiscard]] std::filesystem::path imageOutputFolder();

} // namespace velkaro::testing
