#pragma once

#include "Detection/Lab/SmokeMeasurements.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// The judgement of a smoke run: the performance budget of the menu-bar application as
// rules over its measurements, and the one report line the run prints. Pure.
struct SmokeHealth {
    // The report when it cannot be written: valid JSON, unhealthy.
    static constexpr std::string_view fallbackLine = R"({"healthy":false,"failures":["the report could not be written"]})";

    // What a broken rule says about the application.
    enum class Kind {
        // A fault on any machine and in any build: a step, the status item and its image,
        // the scene rate (which load only lowers), an engine that gave no sample at all, a
        // thread that ran on a processor for long without blocking, a hang.
        fault,
        // A fault of an optimised build: an amount of processor time so far above a healthy
        // application's, in the median of enough seconds, that no load on the machine
        // reaches it, though the sanitizers' own cost may.
        processorTime,
        // A timing verdict, which a machine busy with other work breaks without any fault
        // of the application: the ticks, the longest stall, the budgets of processor time
        // and the seconds there are to judge them by (those of the process and its
        // children too, over too few seconds to tell a fault), a second engine sample in time.
        timing,
    };

    // One broken rule: its English sentence and its kind.
    struct Failure {
        std::string text;
        Kind kind = Kind::fault;
        bool operator==(const Failure&) const = default;
    };

    // The build a report comes from: only an optimised one is held to processor time.
    enum class Build { optimised, sanitized };

    // The broken rules in a fixed order: the main run loop's ticks, the longest stall,
    // processor time while steady, the menu panel, the processor time of the process and
    // its child processes, a thread that never blocked, scene evaluations, the status item,
    // engine samples, the icon step and the Preferences step. Empty for a healthy run. On a
    // desktop without a tray (`trayPresent` false) the missing status item and the icon step
    // that therefore never ran break no rule.
    [[nodiscard]] static std::vector<Failure> judged(const SmokeMeasurements& m);
    // The sentences of `judged`, in its order.
    [[nodiscard]] static std::vector<std::string> failures(const SmokeMeasurements& m);

    // One flat JSON object without a line break: the 16 measurements plus
    // "sceneEvaluationsPerSecond", "healthy" and "failures" (the hang message first when
    // there is one), keys sorted, "/" unescaped. `fallbackLine` when it cannot be written.
    [[nodiscard]] static std::string line(const SmokeMeasurements& m, const std::optional<std::string>& hang);

    // The failures of a report line that are faults of the application in `build` rather
    // than of a busy machine: its failures other than the timing ones its own measurements
    // give, and, for a sanitized build, other than those of processor time. A hang, and a
    // rule over a measure the line does not carry, count as faults. An error names what
    // keeps `line` from being a report of `line`'s shape.
    [[nodiscard]] static std::expected<std::vector<std::string>, std::string> faults(std::string_view line,
                                                                                    Build build = Build::optimised);

    // The shares of the seconds that count as steady: from index 2 on, neither a step's
    // nor a panel second.
    [[nodiscard]] static std::vector<double> steadyCPU(const SmokeMeasurements& m);
    // The shares of the panel seconds that are not step seconds.
    [[nodiscard]] static std::vector<double> panelCPU(const SmokeMeasurements& m);
    // The middle value, or the mean of the two middle ones; 0 for none.
    [[nodiscard]] static double median(std::vector<double> values);

    // `x` rounded to one decimal, halves away from zero, written shortest and always with
    // a fractional part: "15.0", "23.4".
    [[nodiscard]] static std::string rounded(double x);
};

} // namespace velkaro
