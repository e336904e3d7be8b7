#pragma once

#include "Platform/Json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// What one smoke run of the application measured: its main run loop, its processor time
// second by second, and the outcome of its scripted steps.
struct SmokeMeasurements {
    // The outcome of one scripted step; it starts as `notRun`.
    enum class Step {
        ok,      // the step ran and its check held
        failed,  // its check did not hold, or what it needed at its start was missing
        skipped, // the step does not apply to this run
        notRun,  // the step never reached its check
    };

    double seconds = 0;             // from the meter's start, rounded to 0.1 s
    int ticks = 0;                  // of the 0.1 s timer on the main run loop
    int longestStallMs = 0;         // longest gap between ticks; gaps of the first second do not count
    double cpuPercent = 0;          // processor time over the run, percent of one core, rounded to 0.1
    std::vector<double> cpuBySecond; // share of each closed second; index 0 is the first second
    std::vector<int> stepSeconds;   // ascending: seconds in which a step acted or checked
    std::vector<int> panelSeconds;  // ascending: seconds during which the panel was open
    int clicksIgnored = 0;          // mouse presses swallowed
    int sceneEvaluations = 0;
    int publishes = 0;              // change announcements of the state hub
    int samples = 0;                // engine samples the state hub handled
    bool statusItem = false;        // the application's status item was found at the end
    bool statusItemImage = false;   // and it shows an image with a visible pixel
    Step iconToggle = Step::notRun;
    Step settingsWindow = Step::notRun;
    Step panel = Step::notRun;
    // Whether the desktop had a tray to put the status item in. Judged, never written: the
    // report keeps its keys, and a report read back counts as one of a desktop with a tray.
    bool trayPresent = true;
    // The processor share of each closed second of the process and of its child
    // processes, in percent of one core, rounded to 0.1; indexed as `cpuBySecond`. Judged,
    // never written, as `trayPresent`: a report read back has none.
    std::vector<double> treeCpuBySecond;

    // The most processor time one thread ran without blocking once: every thread of the
    // process but its main thread (whose stalls the watchdog judges), and every thread of
    // its child processes. A thread that spins never blocks, and runs for as long as a
    // processor is given to it; a healthy one blocks whenever its work is done, however
    // long a busy machine keeps it waiting meanwhile. Judged, never written.
    struct Unblocked {
        double seconds = 0;   // of processor time
        std::string thread;   // its name
        bool inChild = false; // a thread of a child process
        bool operator==(const Unblocked&) const = default;
    };
    Unblocked longestUnblocked;

    bool operator==(const SmokeMeasurements&) const = default;

    // "ok", "failed", "skipped", "notRun".
    [[nodiscard]] static std::string_view rawValue(Step step);
    [[nodiscard]] static std::optional<Step> step(std::string_view rawValue);

    // The 16 fields above `trayPresent` under their own names, every one written. Steps are
    // their raw values.
    [[nodiscard]] json::Json encoded() const;
    // Every one of the 16 keys is required, with a value of its type.
    [[nodiscard]] static json::Decoded<SmokeMeasurements> decode(const json::Json& object);
};

} // namespace velkaro
