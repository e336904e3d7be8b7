#include "Platform/Clocks.hpp"

#include <time.h>

namespace velkaro {
namespace {

double read(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace

Date SystemClocks::wallNow() const { return read(CLOCK_REALTIME); }
double SystemClocks::awakeNow() const { return read(CLOCK_MONOTONIC); }
double SystemClocks::bootNow() const { return read(CLOCK_BOOTTIME); }

const SystemClocks& SystemClocks::shared() {
    static const SystemClocks clocks;
    return clocks;
}

std::int64_t awakeNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

} // namespace velkaro
