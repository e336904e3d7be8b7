#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

class QWidget;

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

// WCAG's contrast ratio of two opaque colours, 1 to 21.
[[nodiscard]] double contrastRatio(const QColor& a, const QColor& b);

// A mark drawn around a control, outside its rectangle: what changed between the pictures
// `plain` and `marked` of one window outside `control` (in the pictures' pixels).
struct MarkAround {
    int pixels = 0;       // that changed outside the control
    QColor colour;        // the most common changed colour
    QColor background;    // the most common colour of `plain` under those pixels
    int onDrawn = 0;      // changed pixels where `plain` shows other than that background
};
[[nodiscard]] MarkAround markAround(const QImage& plain, const QImage& marked, const QRect& control);

// The mark that `control` shows outside itself in the shown `window` once it took the focus
// for `reason` with a key press the last input, as `markAround` finds it in the window's
// pictures before and after.
[[nodiscard]] MarkAround focusMarkAround(QWidget& window, QWidget& control, Qt::FocusReason reason);
// Expects `mark` to be there, to stand at least 3:1 from what surrounds it and to lie on
// nothing else drawn.
void expectStandsOut(const MarkAround& mark);

} // namespace velkaro::testing
