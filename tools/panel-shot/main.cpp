// panel-shot [--expanded] [folder] [fixtures]: writes the panel of every panel fixture
// (default tests/UI/Panel/Fixtures of the source tree) and of a few made snapshots, and
// the sheet of the state rings, at device-pixel ratios 1 and 2, light and dark, as
// "<name>@1x-light.png" and so on in `folder` (default: the current folder). Time is
// frozen and motion reduced, so every picture is a still. With --expanded the folded idle
// agents show in every panel.

#include "PanelScene.hpp"

#include "UI/ReduceMotion.hpp"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    using velkaro::Rendering::Scheme;
    ::setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    QApplication application(argc, argv);
    if (auto pinned = velkaro::Rendering::pin(application, Scheme::light); !pinned) {
        std::fprintf(stderr, "panel-shot: %s\n", pinned.error().c_str());
        return 1;
    }
    velkaro::ReduceMotion::set(true);

    bool expanded = false;
    std::vector<std::string_view> places;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--expanded") {
            expanded = true;
        } else if (argument.starts_with("--")) {
            std::fprintf(stderr, "panel-shot: unknown option %s\nusage: panel-shot [--expanded] [folder] [fixtures]\n", argv[i]);
            return 2;
        } else {
            places.push_back(argument);
        }
    }
    const std::filesystem::path folder = places.size() > 0 ? places[0] : ".";
    const std::filesystem::path fixtures = places.size() > 1 ? places[1] : VELKARO_PANEL_FIXTURES;
    auto scenes = velkaro::PanelScene::scenes(fixtures);
    if (!scenes) {
        std::fprintf(stderr, "panel-shot: %s\n", scenes.error().c_str());
        return 1;
    }
    std::filesystem::create_directories(folder);
    const auto write = [&](const QImage& image, const std::string& name) {
        const auto path = folder / name;
        if (!image.save(QString::fromStdString(path.string()), "PNG")) {
            std::fprintf(stderr, "panel-shot: cannot write %s\n", path.c_str());
            return false;
        }
        std::printf("%s\n", path.c_str());
        return true;
    };
    for (auto& scene : *scenes) {
        scene.startsExpanded = scene.startsExpanded || expanded;
        for (const double ratio : {1.0, 2.0})
            for (const Scheme scheme : {Scheme::light, Scheme::dark})
                if (!write(velkaro::PanelScene::shot(scene, ratio, scheme), velkaro::PanelScene::fileName(scene.name, ratio, scheme)))
                    return 1;
    }
    for (const double ratio : {1.0, 2.0})
        for (const Scheme scheme : {Scheme::light, Scheme::dark})
            if (!write(velkaro::PanelScene::ringSheet(ratio, scheme), velkaro::PanelScene::fileName("ring-sheet", ratio, scheme)))
                return 1;
    return 0;
}
