#pragma once

#include <QImage>
#include <QWidget>

#include <filesystem>
#include <string>
#include <vector>

namespace velkaro::SetupShot {

struct Picture {
    std::string name; // a file name without the ratio and extension
    QImage image;
};

// The setup window's four pages and the hooks section with a row in each status (and one
// disclosure open), on fixed sample values, at the device-pixel ratio `ratio`.
[[nodiscard]] std::vector<Picture> pictures(double ratio);

// `widget` laid out at `width` and the height its content needs there, drawn on its window
// colour at `ratio`.
[[nodiscard]] QImage shot(QWidget& widget, int width, double ratio);

// The body of a picture program: writes what `pictures` draws at ratios 1 and 2 in the light
// and the dark scheme, as <name>@1x.png, <name>@2x.png, <name>@1x-dark.png and
// <name>@2x-dark.png in `argv[1]` (default: the current folder), each path on its own line.
// Returns the program's exit status; what failed is said on standard error after `program`.
int writeInBothSchemes(const char* program, int argc, char** argv, std::vector<Picture> (*pictures)(double ratio));

} // namespace velkaro::SetupShot
