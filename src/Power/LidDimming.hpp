#pragma once

#include "Platform/Clocks.hpp"
#include "Power/DisplayRules.hpp"
#include "Power/LidAngleEstimator.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velkaro {

// One snapshot for a step of the lid fade.
struct LidDimInputs {
    std::optional<double> angle{}; // degrees; none when the sensor gave none
    std::optional<float> level{};  // built-in brightness read now, 0 to 1
    std::optional<float> saved{};  // the brightness saved to be put back
    bool enabled = false;          // both settings: dark under a closed lid, and fade with the lid
    bool hasSensor = false;
    bool holding = false;
    bool external = false;
    bool lidClosed = false; // the clamshell reports the lid closed
    bool slept = false;     // the displays were put to sleep and not woken since
    bool operator==(const LidDimInputs&) const = default;
};

struct LidDimMemory {
    enum class Phase {
        idle,   // no fade; the brightness is the user's
        fading, // the brightness follows the lid
        closed, // the lid is shut and the display is dark
    };
    Phase phase = Phase::idle;
    std::optional<float> user{};    // the user's brightness the fade scales from
    std::optional<float> written{}; // the brightness the fade last wrote
    std::optional<Date> wroteAt{};
    std::optional<double> lastAngle{};
    std::optional<Date> changedAt{};   // when the received angle last changed
    std::optional<Date> silentSince{}; // since when the sensor gives no angle during a fade
    LidAngleEstimator estimator{};
    BrightnessKeyDetector keys{};
    std::optional<double> restLow{}; // lowest angle since the lid came to rest
    std::optional<Date> restSince{};
    bool released = false;    // the lid rests, so the brightness goes back to the user's
    double release = 0;       // 0 to 1: how far the brightness has gone back
    std::optional<Date> at{}; // the previous step

    // Forgets the angle history (angles, rest, step time and smoothing); the phase, the
    // brightnesses written and the key detector stay.
    void forgetAngles();

    bool operator==(const LidDimMemory&) const = default;
};

enum class LidPoll { slow, fast };

struct LidDimAction {
    enum class Kind {
        save,    // store `value` as the brightness to put back
        set,     // write `value` to the built-in display
        restore, // put the saved brightness back
        sleepDisplays,
        wakeDisplays,
    };
    Kind kind = Kind::save;
    float value = 0;
    std::string reason{}; // of a restore

    [[nodiscard]] static LidDimAction saving(float level) { return {Kind::save, level, {}}; }
    [[nodiscard]] static LidDimAction setting(float level) { return {Kind::set, level, {}}; }
    [[nodiscard]] static LidDimAction restoring(std::string why) {
        return {Kind::restore, 0, std::move(why)};
    }
    bool operator==(const LidDimAction&) const = default;
};

struct LidDimStep {
    std::vector<LidDimAction> actions{}; // in the order to carry out
    LidDimMemory memory{};
    std::optional<float> target{}; // the brightness the display is held at after the step
    LidPoll poll = LidPoll::slow;
    std::vector<std::string> notes{}; // to log
    bool operator==(const LidDimStep&) const = default;
};

// One step of the fade that follows the lid while the machine is held awake: the
// brightness goes from the user's at 45 degrees down to dark at 3 degrees (smoothstep on
// the smoothed angle), the displays sleep when the lid shuts, and the brightness comes
// back when the lid opens to 45 degrees, rests part-way (at 20 degrees or more for 1.5 s),
// the hold ends under a shut lid, the setting goes off, or the sensor is silent for
// 0.5 s. The user's brightness keys are honoured while the lid rests.
struct LidDimming {
    // The angle in degrees below which the brightness follows the lid.
    static constexpr double fadeStart = 45;

    [[nodiscard]] static LidDimStep decide(const LidDimInputs& inputs, LidDimMemory memory, Date now);
};

} // namespace velkaro
