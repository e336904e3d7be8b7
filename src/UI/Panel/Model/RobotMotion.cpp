/*
 * Builds the key-frame tracks for the antenna halo, the state rings, the steam and the snooze
 * letters. Tracks without parameters are built once and returned by reference; those that depend
 * on a wisp or letter are built anew on each call. A puff's stretch, lift and fade take the same
 * `lead`, which keeps them in step.
 */
#include "UI/Panel/Model/RobotMotion.hpp"

#include <algorithm>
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

namespace velkaro {

double RobotSteamMotion::lead(int wisp, int copy) {
    // The clamp comes before the cast, since a negative index would turn into a huge unsigned one.
    const auto i = static_cast<std::size_t>(std::clamp(wisp, 0, static_cast<int>(lags.size()) - 1));
    // The sum may pass a whole cycle: copy 1 of wisp 2 leads by 0.5 + 0.71 = 1.21.
    return std::clamp(copy, 0, 1) / 2.0 + lags[i];
}

MotionTrack RobotSteamMotion::stretchTrack(int wisp, int copy) {
    return {.period = period, .lead = lead(wisp, copy), .phases = {0.0, 1.0}, .values = {0.6, 1.4}};
}

MotionTrack RobotSteamMotion::liftTrack(int wisp, int copy) {
    return {.period = period, .lead = lead(wisp, copy), .phases = {0.0, 0.5, 1.0}, .values = {0.0, 0.0, 0.025}};
}

MotionTrack RobotSteamMotion::fadeTrack(int wisp, int copy) {
    return MotionTrack::sampled(period, lead(wisp, copy), sampleSteps, [](double phase) {
        // The strength is zero at both ends of the cycle, which hides the jump of stretch and lift
        // back to their start. Two copies half a cycle apart add up to 1, as sin² + cos² does.
        const double s = std::sin(std::numbers::pi * phase);
        return s * s;
    });
}

MotionTrack RobotSteamMotion::swayTrack(int wisp) {
    // Dividing by 2π turns 1.7 radians per wisp into cycles, about 0.27 for wisp 1.
    return MotionTrack::sampled(swayPeriod, wisp * 1.7 / (2.0 * std::numbers::pi), sampleSteps,
                                [](double phase) { return std::sin(2.0 * std::numbers::pi * phase); });
}

double RobotSnoozeMotion::lead(int letter) { return 0.45 * letter; }

MotionTrack RobotSnoozeMotion::pathTrack(int letter) {
    // The jump from the path's end to its start goes unseen only while `strengthTrack` has the
    // same lead and is zero there.
    return {.period = period, .lead = lead(letter), .phases = {0.0, 1.0}, .values = {0.0, 1.0}};
}

MotionTrack RobotSnoozeMotion::strengthTrack(int letter) {
    return MotionTrack::sampled(period, lead(letter), sampleSteps,
                                [](double phase) { return std::sin(std::numbers::pi * phase); });
}

} // namespace velkaro
