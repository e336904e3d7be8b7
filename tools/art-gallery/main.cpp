// art-gallery [folder]: writes art-gallery.png, the sheet of the status icon, the agents'
// logo tiles and the symbol glyphs, into `folder` (default: the current folder).

#include "ArtGallery.hpp"

#include "UI/Rendering.hpp"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    QApplication application(argc, argv);
    if (auto pinned = velkaro::Rendering::pin(application, velkaro::Rendering::Scheme::light); !pinned) {
        std::fprintf(stderr, "art-gallery: %s\n", pinned.error().c_str());
        return 1;
    }
    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    std::filesystem::create_directories(folder);
    const auto path = folder / "art-gallery.png";
    if (!velkaro::ArtGallery::sheet().save(QString::fromStdString(path.string()), "PNG")) {
        std::fprintf(stderr, "art-gallery: cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("%s\n", path.c_str());
    return 0;
}
