#pragma once

#include <QImage>
#include <QWidget>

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

} // namespace velkaro::SetupShot
