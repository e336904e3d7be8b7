#pragma once

#include <variant>

namespace velkaro {

// A damped spring that carries a value from 0 to 1, starting at rest. Mass, stiffness and
// damping as a physical spring; `withResponse` builds one from the response (the period
// of the undamped oscillation, in seconds) and the damping fraction.
struct Spring {
    double mass = 1.0;
    double stiffness = 100.0;
    double damping = 20.0;

    [[nodiscard]] static Spring withResponse(double response, double dampingFraction);

    // Progress after `elapsed` seconds: 0 at and before 0, exactly 1 from the settling
    // duration on. An underdamped spring overshoots 1 on the way.
    [[nodiscard]] double progress(double elapsed) const;

    // When the spring counts as settled: the first moment from which it stays within a
    // thousandth of the distance travelled. Every spring motion ends there, at its target.
    [[nodiscard]] double settlingDuration() const;

    bool operator==(const Spring&) const = default;
};

// A timing curve as a cubic Bézier from (0, 0) to (1, 1) with the control points
// (x1, y1) and (x2, y2), played over `duration` seconds.
struct CubicCurve {
    double x1 = 0.0;
    double y1 = 0.0;
    double x2 = 1.0;
    double y2 = 1.0;
    double duration = 0.25;

    // Progress after `elapsed` seconds: 0 before the start, 1 from `duration` on, the
    // curve's y at the x of elapsed ÷ duration in between.
    [[nodiscard]] double progress(double elapsed) const;

    bool operator==(const CubicCurve&) const = default;
};

// How an animated change moves: with a spring or along a timed curve.
class Timing {
  public:
    Timing(Spring spring) : kind_(spring) {}    // implicit on purpose: a spring is a timing
    Timing(CubicCurve curve) : kind_(curve) {}  // and so is a curve

    // Seconds until the change has landed.
    [[nodiscard]] double duration() const;
    // 0 → 1 after `elapsed` seconds; exactly 1 from `duration()` on.
    [[nodiscard]] double progress(double elapsed) const;

    bool operator==(const Timing&) const = default;

  private:
    std::variant<Spring, CubicCurve> kind_;
};

} // namespace velkaro
