#pragma once

#include <QImage>

namespace velkaro::MascotPieces {

// One labelled sheet, at device-pixel ratio 1, of every piece of the mascot's art: the tile,
// body and happy-eye images and every loose part, at sides 100 and 60 and ratios 1 and 2,
// each at its pixel size inside its dashed frame, on the light and then the dark palette;
// under each palette a few looks put together from the pieces at side 100 and ratio 2.
[[nodiscard]] QImage sheet();

} // namespace velkaro::MascotPieces
