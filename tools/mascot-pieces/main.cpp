// mascot-pieces [folder]: writes mascot-pieces.png, the sheet of the mascot's art pieces, into
// `folder` (default: the current folder).

#include "MascotPieces.hpp"
#include "UI/Rendering.hpp"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

// The platform variable is set before QApplication is built, because Qt reads it then; a value
// already in the environment is kept.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    QApplication application(argc, argv);
    // Comes before any drawing, so that the sheet is made with the pinned rendering; without it
    // nothing is written.
    if (auto pinned = velkaro::Rendering::pin(application, velkaro::Rendering::Scheme::light); !pinned) {
        std::fprintf(stderr, "mascot-pieces: %s\n", pinned.error().c_str());
        return 1;
    }
    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    std::filesystem::create_directories(folder);
    const auto path = folder / "mascot-pieces.png";
    if (!velkaro::MascotPieces::sheet().save(QString::fromStdString(path.string()), "PNG")) {
        std::fprintf(stderr, "mascot-pieces: cannot write %s\n", path.c_str());
        return 1;
    }
    // The path goes to standard output and errors to standard error, so a script can capture the
    // path alone.
    std::printf("%s\n", path.c_str());
    return 0;
}
