#pragma once

namespace velkaro {

// How a block of rows that opens and closes vertically is drawn part of the way: the
// block keeps its full height for its own layout, shows only a top-aligned clip of it and
// fades. Opening, the clip grows with `progress` and the block is opaque from 60 % of the
// way; closing, it turns transparent during the first 80 % of the way (from 1 down to
// 0.2), and it stops taking input and vanishes for assistive technologies the moment the
// closing starts.
struct Reveal {
    double layoutHeight = 0;  // the block's full height: `natural`, 0 when negative
    double visibleHeight = 0; // the clip: layoutHeight × progress clamped to 0…1
    double opacity = 0;
    bool takesInput = false;  // while open
    bool accessible = false;  // while open

    // `isOpen` is the target state; `progress` runs 0 (closed) to 1 (open) and may leave
    // that range on a spring's overshoot. A progress or height that is not a number counts
    // as 0.
    [[nodiscard]] static Reveal of(bool isOpen, double natural, double progress);

    bool operator==(const Reveal&) const = default;
};

} // namespace velkaro
