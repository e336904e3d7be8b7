#pragma once

#include <cstdint>

namespace velkaro {

// A date: seconds since 1 January 1970 00:00 UTC. Every date in the system is computed
// this one way, so that dates taken from different sources compare exactly.
using Date = double;

// The clocks the system reads. `awake` stops while the machine sleeps, `boot` keeps
// running through sleep; the difference is the time spent asleep since boot.
class Clocks {
public:
    virtual ~Clocks() = default;
    [[nodiscard]] virtual Date wallNow() const = 0;
    [[nodiscard]] virtual double awakeNow() const = 0;
    [[nodiscard]] virtual double bootNow() const = 0;
    [[nodiscard]] double asleepNow() const { return bootNow() - awakeNow(); }
};

// CLOCK_REALTIME, CLOCK_MONOTONIC and CLOCK_BOOTTIME.
class SystemClocks final : public Clocks {
public:
    [[nodiscard]] Date wallNow() const override;
    [[nodiscard]] double awakeNow() const override;
    [[nodiscard]] double bootNow() const override;

    static const SystemClocks& shared();
};

// CLOCK_MONOTONIC (the awake clock) in whole nanoseconds, for timing a short span or
// waiting out a deadline without rounding.
[[nodiscard]] std::int64_t awakeNanoseconds();

// Processor time this process has used since it started, user and system time of all its
// threads together, in seconds (getrusage of RUSAGE_SELF).
[[nodiscard]] double processorSeconds();
// Processor time of the child processes this process has waited for, and of the ones
// they waited for in turn, in seconds (getrusage of RUSAGE_CHILDREN); a child still
// running, or never waited for, is not in it.
[[nodiscard]] double reapedChildrenSeconds();

// A clock for tests: time moves only when told to.
class FakeClocks final : public Clocks {
public:
    explicit FakeClocks(Date wall = 1'760'000'000.0, double awake = 1000.0) : wall_(wall), awake_(awake), boot_(awake) {}

    [[nodiscard]] Date wallNow() const override { return wall_; }
    [[nodiscard]] double awakeNow() const override { return awake_; }
    [[nodiscard]] double bootNow() const override { return boot_; }

    // Time passes while awake: every clock moves.
    void advance(double seconds) {
        wall_ += seconds;
        awake_ += seconds;
        boot_ += seconds;
    }
    // The machine sleeps: the wall and boot clocks move, the awake clock does not.
    void sleep(double seconds) {
        wall_ += seconds;
        boot_ += seconds;
    }
    // The wall clock is stepped (a time-zone or network time change); the others stay.
    void setWall(Date wall) { wall_ = wall; }

private:
    Date wall_;
    double awake_;
    double boot_;
};

} // namespace velkaro
