// The hero's mascot in every pose at frozen times, against its goldens.
#include "MascotStrip.hpp"

#include "Support/ImageCompare.hpp"
#include "Support/QtApplication.hpp"
#include "UI/Panel/Model/RobotLook.hpp"
#include "UI/ReduceMotion.hpp"
#include "UI/Rendering.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

const std::filesystem::path goldens = std::filesystem::path(VELKARO_FIXTURES).parent_path() / "Goldens";

class MascotStripTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::ensureApplication();
        ReduceMotion::set(true);
    }
    void TearDown() override { ReduceMotion::set(false); }
};

TEST_F(MascotStripTest, TheStripMatchesItsGoldens) {
    for (const double ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        const QImage strip = MascotStrip::strip(ratio);
        EXPECT_EQ(strip.devicePixelRatio(), ratio);
        testing::expectMatchesGolden(strip,
                                     goldens / (ratio == 1.0 ? "mascot-strip@1x.png" : "mascot-strip@2x.png"),
                                     testing::imageOutputFolder() / "MascotStrip");
    }
}

TEST_F(MascotStripTest, APoseThatMovesLooksDifferentAtEachTimeAndAStillOneNever) {
    const QPalette palette = Rendering::palette(Rendering::Scheme::light);
    for (const auto& [name, pose] : MascotStrip::poses()) {
        SCOPED_TRACE(name);
        const RobotLook look = RobotLook::of(pose);
        const bool moves = look.bob > 0 || look.wisps > 0 || look.snoozes || look.blinks ||
                           look.antenna == RobotLook::Antenna::glowing ||
                           look.antenna == RobotLook::Antenna::amber;
        const QImage first = MascotStrip::frame(pose, 0.0, 1.0, palette);
        EXPECT_EQ(first.size(), QSize(103, 101)) << "96 points, with the badge's reach";
        EXPECT_EQ(testing::compareImages(MascotStrip::frame(pose, 1.6, 1.0, palette), first).matches, !moves);
        if (moves) continue;
        for (const double at : MascotStrip::times())
            EXPECT_EQ(MascotStrip::frame(pose, at, 1.0, palette), first) << at;
    }
}

} // namespace
} // namespace velkaro
