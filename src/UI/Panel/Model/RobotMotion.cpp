#include "UI/Panel/Model/RobotMotion.hpp"

#include <cmath>
#include <numbers>

namespace velkaro {
namespace {

// Every sampled track of the panel has 24 steps: 25 key frames.
constexpr int sampleSteps = 24;

MotionTrack sine(double period, double middle, double amplitude) {
    return MotionTrack::sampled(period, /*lead=*/0.0, sampleSteps, [=](double phase) {
        return middle + amplitude * std::sin(2.0 * std::numbers::pi * phase);
    });
}

} // namespace

const MotionTrack& RobotAntennaPulse::track() {
    static const MotionTrack track = sine(/*period=*/3.1, /*middle=*/0.65, /*amplitude=*/0.35);
    return track;
}

const MotionTrack& RingMotion::turn() {
    static const MotionTrack track{.period = 1.4, .lead = 0.0, .phases = {0.0, 1.0}, .values = {0.0, 1.0}};
    return track;
}

const MotionTrack& RingMotion::pulse() {
    static const MotionTrack track = sine(/*period=*/2.0, /*middle=*/0.7, /*amplitude=*/0.3);
    return track;
}

} // namespace velkaro
