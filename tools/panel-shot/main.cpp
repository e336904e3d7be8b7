// panel-shot [folder] [fixtures]: writes the panel of every panel fixture (default
// tests/UI/Panel/Fixtures of the source tree) and of a few made snapshots, at device-pixel
// ratios 1 and 2, light and dark, as "<name>@1x-light.png" and so on in `folder` (default:
// the current folder). Time is frozen and motion reduced, so every picture is a still.

#include "PanelScene.hpp"

#include "UI/ReduceMotion.hpp"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
    using velkaro::Rendering::Scheme;
    ::setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    QApplication application(argc, argv);
    if (auto pinned = velkaro::Rendering::pin(application, Scheme::light); !pinned) {
        std::fprintf(stderr, "panel-shot: %s\n", pinned.error().c_str());
        return 1;
    }
    velkaro::ReduceMotion::set(true);

    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    const std::filesystem::path fixtures = argc > 2 ? argv[2] : VELKARO_PANEL_FIXTURES;
    const auto scenes = velkaro::PanelScene::scenes(fixtures);
    if (!scenes) {
        std::fprintf(stderr, "panel-shot: %s\n", scenes.error().c_str());
        return 1;
    }
    std::filesystem::create_directories(folder);
    for (const auto& scene : *scenes) {
        for (const double ratio : {1.0, 2.0}) {
            for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
                const auto path = folder / velkaro::PanelScene::fileName(scene.name, ratio, scheme);
                if (!velkaro::PanelScene::shot(scene.input, ratio, scheme).save(QString::fromStdString(path.string()), "PNG")) {
                    std::fprintf(stderr, "panel-shot: cannot write %s\n", path.c_str());
                    return 1;
                }
                std::printf("%s\n", path.c_str());
            }
        }
    }
    return 0;
}
