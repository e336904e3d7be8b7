// mascot-strip [folder]: writes the hero's mascot in every pose at the frozen times 0, 0.5,
// 1.6, 2.7 and 4.54 s, 96 points on a side, at device-pixel ratios 1 and 2, as
// mascot-strip@1x.png and mascot-strip@2x.png in `folder` (default: the current folder).

#include "MascotStrip.hpp"
#include "UI/ReduceMotion.hpp"
#include "UI/Rendering.hpp"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    QApplication application(argc, argv);
    if (auto pinned = velkaro::Rendering::pin(application, velkaro::Rendering::Scheme::light); !pinned) {
        std::fprintf(stderr, "mascot-strip: %s\n", pinned.error().c_str());
        return 1;
    }
    velkaro::ReduceMotion::set(true); // still frames, and poses that land at once

    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    std::filesystem::create_directories(folder);
    for (const double ratio : {1.0, 2.0}) {
        const auto path = folder / (ratio == 1.0 ? "mascot-strip@1x.png" : "mascot-strip@2x.png");
        if (!velkaro::MascotStrip::strip(ratio).save(QString::fromStdString(path.string()), "PNG")) {
            std::fprintf(stderr, "mascot-strip: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
