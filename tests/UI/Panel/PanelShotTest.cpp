// The panel's pictures against their goldens.
#include "PanelScene.hpp"
#include "UI/ReduceMotion.hpp"

#include "Support/ImageCompare.hpp"
#include "Support/QtApplication.hpp"

#include <QSet>

#include <gtest/gtest.h>

namespace velkaro {
namespace {

// Renders panel scenes and compares them with stored pictures, at two pixel ratios and in both
// colour schemes. PanelScene::fileName turns scene, ratio and scheme into the name that both finds
// the golden and labels a failure. Two further tests need no goldens: they compare renderings with
// each other, by height or by pixels.
const std::filesystem::path goldens = std::filesystem::path(VELKARO_FIXTURES).parent_path() / "Goldens" / "panel-shot";

// Counts exact pixel values, so each smoothed shade of an edge is a colour of its own; an empty
// image gives 0.
int distinctColours(const QImage& image) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) seen.insert(image.pixel(x, y));
    return static_cast<int>(seen.size());
}

class PanelShot : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::ensureApplication();
        // With motion reduced, a change of state lands at once, so no picture depends on how far
        // an animation has run.
        ReduceMotion::set(true);
    }
    // The setting outlives the fixture, so it is switched off again for tests that expect motion.
    void TearDown() override { ReduceMotion::set(false); }
};

TEST_F(PanelShot, EveryPictureMatchesItsGolden) {
    const auto scenes = PanelScene::scenes(VELKARO_PANEL_FIXTURES);
    ASSERT_TRUE(scenes) << scenes.error();
    for (const auto& scene : *scenes) {
        for (const double ratio : {1.0, 2.0}) {
            for (const auto scheme : {Rendering::Scheme::light, Rendering::Scheme::dark}) {
                const std::string name = PanelScene::fileName(scene.name, ratio, scheme);
                SCOPED_TRACE(name);
                const QImage shot = PanelScene::shot(scene, ratio, scheme);
                // Widths are in device pixels: 320 at ratio 1, 640 at ratio 2. Scenes with a bar
                // menu are exempt.
                if (!scene.barMenu) {
                    EXPECT_EQ(shot.width(), static_cast<int>(320 * ratio));
                }
                // Checked apart from the golden, since a blank shot would still match a blank
                // golden.
                EXPECT_GT(distinctColours(shot), 50) << "not blank";
                testing::expectMatchesGolden(shot, goldens / name, testing::imageOutputFolder() / "PanelShot");
            }
        }
    }
}

TEST_F(PanelShot, TheRingSheetMatchesItsGolden) {
    for (const double ratio : {1.0, 2.0}) {
        for (const auto scheme : {Rendering::Scheme::light, Rendering::Scheme::dark}) {
            const std::string name = PanelScene::fileName("ring-sheet", ratio, scheme);
            SCOPED_TRACE(name);
            testing::expectMatchesGolden(PanelScene::ringSheet(ratio, scheme), goldens / name,
                                         testing::imageOutputFolder() / "PanelShot");
        }
    }
}

TEST_F(PanelShot, ListsOfManyWorkingAgentsStopGrowingAtTheCap) {
    const auto scenes = PanelScene::scenes(VELKARO_PANEL_FIXTURES);
    ASSERT_TRUE(scenes) << scenes.error();
    const auto height = [&](const std::string& name) {
        for (const auto& scene : *scenes)
            if (scene.name == name) return PanelScene::shot(scene, 1.0, Rendering::Scheme::light).height();
        // An unknown name fails the test here; the 0 only lets the remaining comparisons run.
        ADD_FAILURE() << "no scene " << name;
        return 0;
    };
    // Working groups never fold: twelve and twenty of them both fill the list's 300.
    EXPECT_EQ(height("twelve-working"), height("twenty-working"));
    EXPECT_LT(height("three-working"), height("twelve-working"));
    // Subtracting cancels what both panels share outside the list: three rows take 3 * 44 + 16 =
    // 148, so the capped list is 152 taller.
    EXPECT_EQ(height("twelve-working") - height("three-working"), 300 - (3 * 44 + 16));
}

TEST_F(PanelShot, ThePausedAndReachablePanelsDiffer) {
    const auto scenes = PanelScene::scenes(VELKARO_PANEL_FIXTURES);
    ASSERT_TRUE(scenes) << scenes.error();
    const auto picture = [&](const std::string& name) {
        for (const auto& scene : *scenes)
            if (scene.name == name) return PanelScene::shot(scene.input, 1.0, Rendering::Scheme::light);
        ADD_FAILURE() << "no scene " << name;
        return QImage();
    };
    EXPECT_FALSE(testing::compareImages(picture("bar-paused"), picture("bar-reachable")).matches);
}

} // namespace
} // namespace velkaro
