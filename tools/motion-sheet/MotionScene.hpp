#pragma once

#include "UI/Panel/Layer.hpp"

#include <QFont>
#include <QImage>

#include <memory>
#include <vector>

namespace velkaro::MotionScene {

// The side of one frame of the scene, in pixels at ratio 1.
constexpr int side = 120;

// A small scene of the engine's motions, started at media time `start`: a dashed ring
// turning on the ring's track, a square fading with the state-change spring and a bar
// moved by it. Its animations are added directly, so reduce motion does not still them.
[[nodiscard]] std::unique_ptr<Layer> build(double start);

// The scene as shown at media time `at`, on the window colour of `background`, at the
// device-pixel ratio `ratio`.
[[nodiscard]] QImage frame(const Layer& scene, double at, double ratio, const QColor& background);

// A row of frames at `start` plus each of `offsets`, each labelled with its offset.
[[nodiscard]] QImage sheet(double start, const std::vector<double>& offsets, double ratio);

} // namespace velkaro::MotionScene
