#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velkaro {

// One process of the current user, as the census reads it.
struct ProcessInfoRow {
    std::int32_t pid = 0;
    std::int32_t ppid = 0;
    double startTime = 0;          // seconds since 1970
    std::string executablePath;    // invalid UTF-8 repaired
    std::vector<std::string> arguments; // the first element included
    std::uint32_t uid = 0;
    std::int32_t tty = -1;         // controlling terminal's device number; -1 without one
    std::int32_t pgid = 0;
    std::int32_t tpgid = -1;
    double cpuTime = 0;            // user plus system seconds
    std::optional<std::uint64_t> energyNanojoules;
    std::optional<std::uint64_t> instructions;
    std::optional<std::uint64_t> logicalWriteBytes;
    std::optional<std::uint64_t> wakeups;

    bool operator==(const ProcessInfoRow&) const = default;
};

// A process recognised across samples: a later process with the same pid has another
// start time and so is another identity. Equality is exact.
struct ProcessIdentity {
    std::int32_t pid = 0;
    double startTime = 0;

    static ProcessIdentity of(const ProcessInfoRow& row) { return {row.pid, row.startTime}; }
    bool operator==(const ProcessIdentity&) const = default;
    auto operator<=>(const ProcessIdentity&) const = default; // for ordered sets and maps
};

// What a list of rows used since the previous sample.
struct ProcessDelta {
    double cpuSeconds = 0;
    std::optional<std::uint64_t> energyNanojoules;
    std::optional<std::uint64_t> instructions;
    std::optional<std::uint64_t> logicalWriteBytes;
    std::optional<std::uint64_t> wakeups;
    int newProcesses = 0;

    bool operator==(const ProcessDelta&) const = default;
};

} // namespace velkaro

template <> struct std::hash<velkaro::ProcessIdentity> {
    std::size_t operator()(const velkaro::ProcessIdentity& identity) const noexcept {
        const double start = identity.startTime == 0 ? 0.0 : identity.startTime; // -0 hashes as 0
        const std::size_t a = std::hash<std::int32_t>{}(identity.pid);
        const std::size_t b = std::hash<double>{}(start);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};
