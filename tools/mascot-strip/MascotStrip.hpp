#pragma once

#include "UI/Panel/Model/PanelState.hpp"

#include <QImage>
#include <QPalette>
#include <string>
#include <vector>

// The mascot of the panel's hero (96 points) in every pose at a row of frozen times, drawn
// offscreen with the pinned rendering: what a person looks at to see the mascot move.
namespace velkaro::MascotStrip {

struct Pose {
    std::string name;
    HeroPose pose;
};

// Every pose the hero shows: awake with two and three wisps, reachable, attentive, asleep,
// paused, off, both safety stops and the helper switched off.
[[nodiscard]] const std::vector<Pose>& poses();

// The frozen media times of the strip's columns, in seconds: 0, 0.5, 1.6 (the float's
// top), 2.7 and 4.54 (the first blink's peak).
[[nodiscard]] const std::vector<double>& times();

// The hero's mascot in `pose` still at media time `time`, on the window colour of `palette`,
// at device-pixel `ratio`: the mascot's whole widget, its badge included.
[[nodiscard]] QImage frame(const HeroPose& pose, double time, double ratio, const QPalette& palette);

// One row per pose, one column per time, labelled, on the light palette at `ratio`.
[[nodiscard]] QImage strip(double ratio);

} // namespace velkaro::MascotStrip
