#include "Platform/Clocks.hpp"

#include <sys/resource.h>
#include <time.h>

namespace velkaro {
namespace {

double read(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// User plus system time of `who` (RUSAGE_SELF or RUSAGE_CHILDREN).
double usedSeconds(int who) {
    rusage usage{};
    if (::getrusage(who, &usage) != 0) return 0;
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1'000'000.0;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

Date SystemClocks::wallNow() const { return read(CLOCK_REALTIME); }
double SystemClocks::awakeNow() const { return read(CLOCK_MONOTONIC); }
double SystemClocks::bootNow() const { return read(CLOCK_BOOTTIME); }

const SystemClocks& SystemClocks::shared() {
    // Never destroyed: a thread that outlives `main` (a queue let go by its own task) may
    // still read the time while the process's statics are being destroyed.
    static const SystemClocks* const clocks = new SystemClocks();
    return *clocks;
}

std::int64_t awakeNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

double processorSeconds() { return usedSeconds(RUSAGE_SELF); }

double reapedChildrenSeconds() { return usedSeconds(RUSAGE_CHILDREN); }

} // namespace velkaro
