// prefs-shot [folder]: writes the preferences' tabs in representative states, at
// device-pixel ratios 1 and 2, in the light and the dark scheme, as <name>@1x.png,
// <name>@2x.png, <name>@1x-dark.png and <name>@2x-dark.png in `folder` (default:
// the current folder).

#include "PrefsShot.hpp"

#include "UI/Rendering.hpp"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    QApplication application(argc, argv);
    if (auto pinned = velkaro::Rendering::pin(application, velkaro::Rendering::Scheme::light); !pinned) {
        std::fprintf(stderr, "prefs-shot: %s\n", pinned.error().c_str());
        return 1;
    }
    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    std::filesystem::create_directories(folder);
    using velkaro::Rendering::Scheme;
    for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
        QApplication::setPalette(velkaro::Rendering::palette(scheme));
        const std::string suffix = scheme == Scheme::dark ? "-dark" : "";
        for (const int ratio : {1, 2}) {
            for (const auto& [name, image] : velkaro::PrefsShot::pictures(ratio)) {
                const auto path = folder / (name + "@" + std::to_string(ratio) + "x" + suffix + ".png");
                if (!image.save(QString::fromStdString(path.string()), "PNG")) {
                    std::fprintf(stderr, "prefs-shot: cannot write %s\n", path.c_str());
                    return 1;
                }
                std::printf("%s\n", path.c_str());
            }
        }
    }
    return 0;
}
