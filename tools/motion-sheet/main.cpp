// motion-sheet [folder]: writes the motion engine's test scene at a row of frozen media
// times, at device-pixel ratios 1 and 2, as motion-sheet@1x.png and motion-sheet@2x.png in
// `folder` (default: the current folder).

#include "MotionScene.hpp"

#include "UI/Rendering.hpp"
#include "UI/ReduceMotion.hpp"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    QApplication application(argc, argv);
    if (auto pinned = velkaro::Rendering::pin(application, velkaro::Rendering::Scheme::light); !pinned) {
        std::fprintf(stderr, "motion-sheet: %s\n", pinned.error().c_str());
        return 1;
    }
    velkaro::ReduceMotion::set(true); // pictures are still frames; the scene's own motions still play

    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    std::filesystem::create_directories(folder);
    const double start = 1000.0;
    const std::vector<double> offsets{0.0, 0.05, 0.1, 0.2, 0.35, 0.5, 0.7, 1.0};
    for (const double ratio : {1.0, 2.0}) {
        const auto path = folder / (ratio == 1.0 ? "motion-sheet@1x.png" : "motion-sheet@2x.png");
        if (!velkaro::MotionScene::sheet(start, offsets, ratio).save(QString::fromStdString(path.string()), "PNG")) {
            std::fprintf(stderr, "motion-sheet: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
