#pragma once

#include "UI/Panel/Model/MenuBarLook.hpp"

#include <QImage>

#include <string>
#include <vector>

namespace velkaro::ArtGallery {

// The distinct looks of the status icon that the poses give, with a short name each.
struct NamedLook {
    std::string name;
    MenuBarLook look;
};
[[nodiscard]] const std::vector<NamedLook>& looks();

// One labelled sheet, at device-pixel ratio 1: the status icon of every look at ratios 1
// and 2 (enlarged to show its pixels) in the light palette's, the dark palette's and
// GNOME's ink on a light and a dark bar; the logo tile of every known agent and the
// fallback on the light and the dark palette; every symbol glyph large and at text size.
[[nodiscard]] QImage sheet();

} // namespace velkaro::ArtGallery
