#pragma once

#include <functional>
#include <vector>

namespace velkaro {

// One endlessly repeating motion: key phases of one cycle with a value at each, played
// with period `period` seconds and a phase lead of `lead` cycles. At media time t the
// track is at phase frac(t ÷ period + lead), so two plays of the same track agree
// wherever and whenever they were started. Only the fractional part of `lead` matters
// (1.25 acts as 0.25, −0.25 as 0.75).
//
// `phases` ascend from 0 to 1; `values` has one value per key phase and is never empty
// nor shorter than `phases`. The values are plain numbers; their meaning is given by
// whoever plays the track.
struct MotionTrack {
    double period = 1.0;
    double lead = 0.0;
    std::vector<double> phases;
    std::vector<double> values;

    // The value at `phase`, interpolated linearly between the surrounding keys, without
    // easing. Before the first key phase it is the first value, at or past the last key
    // phase the last value; a phase equal to an inner key phase gives that key's value
    // exactly. A track without values gives 0.
    [[nodiscard]] double value(double phase) const;

    // The phase in [0, 1) that the track shows at media time `seconds`: frac(seconds ÷
    // period + lead). 0 for a period that is not positive.
    [[nodiscard]] double phase(double seconds) const;

    // The value at media time `seconds`: what a running play of the track shows then, and
    // so the still frame of that moment.
    [[nodiscard]] double valueAt(double seconds) const { return value(phase(seconds)); }

    // A track whose key phases are k ÷ steps for k = 0 … steps (both 0 and 1 included) and
    // whose values are `f` of each phase. Fewer than one step counts as one.
    [[nodiscard]] static MotionTrack sampled(double period, double lead, int steps,
                                             const std::function<double(double)>& f);

    bool operator==(const MotionTrack&) const = default;
};

} // namespace velkaro
