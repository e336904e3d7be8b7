/*
 * Renders the motion scene at fixed times and compares it with stored pictures, at one and two
 * pixels per point. A second test guards the comparison itself, which must tell two moments apart
 * and accept the same moment drawn twice.
 */
#include "MotionScene.hpp"

#include "UI/ReduceMotion.hpp"

#include "Support/ImageCompare.hpp"
#include "Support/QtApplication.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

// Goldens lies beside the fixtures folder. A trailing slash in the macro would make parent_path()
// strip only the slash.
const std::filesystem::path goldens = std::filesystem::path(VELKARO_FIXTURES).parent_path() / "Goldens";

TEST(MotionSheet, TheSceneAtTwoFrozenTimesMatchesItsGoldens) {
    testing::ensureApplication();
    ReduceMotion::set(true);
    for (const double ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        const QImage sheet = MotionScene::sheet(/*start=*/1000.0, /*offsets=*/{0.1, 0.7}, ratio);
        EXPECT_EQ(sheet.devicePixelRatio(), ratio);
        testing::expectMatchesGolden(sheet, goldens / (ratio == 1.0 ? "motion-sheet@1x.png" : "motion-sheet@2x.png"),
                                     testing::imageOutputFolder() / "MotionSheet");
    }
    // The setting outlives the test, so an early return above would leave it on for later ones.
    ReduceMotion::set(false);
}

TEST(MotionSheet, AStillSceneDiffersFromAMovingOne) {
    testing::ensureApplication();
    // The golden comparison must notice motion: the same scene 0.1 s apart differs.
    const QImage early = MotionScene::sheet(1000.0, {0.1}, 1.0);
    const QImage later = MotionScene::sheet(1000.0, {0.2}, 1.0);
    EXPECT_FALSE(testing::compareImages(later, early).matches);
    // Drawing the same moment again must match; otherwise the difference above could come from
    // drawing and not from time.
    EXPECT_TRUE(testing::compareImages(MotionScene::sheet(1000.0, {0.1}, 1.0), early).matches);
}

} // namespace
} // namespace velkaro
