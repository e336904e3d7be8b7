#pragma once

#include "Detection/Lab/SmokeMeasurements.hpp"
#include "Platform/Clocks.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// The time this process's threads have been runnable, on a processor or waiting for one,
// from each thread's /proc/self/task/<tid>/schedstat. Unlike processor time it does not
// fall when the machine is busy: a thread that never sleeps adds the whole time. Safe from
// any thread.
class RunnableTime {
  public:
    // Seconds of runnable time since the first call, summed over the threads: a thread
    // counts from its start, one that ended keeps what was read of it, and one whose file
    // cannot be read adds nothing (so a kernel that keeps no such figures gives 0).
    [[nodiscard]] double seconds();
    // The time on a processor plus the time waiting for one, in seconds, of a schedstat
    // line ("<running ns> <waiting ns> <time slices>").
    [[nodiscard]] static std::optional<double> parse(std::string_view schedstat);

  private:
    std::mutex mutex_;
    std::map<std::string, double> lastByThread_;
    double total_ = 0;
};

// `RunnableTime::seconds` of one instance shared by the process.
[[nodiscard]] double runnableSeconds();

// What a smoke run measures of itself: how regularly the main run loop ticks, the
// processor share and the runnable share of each second, and the counters of the run.
// Shared by the main thread and the watchdog thread; every field is read and written under
// one lock, which is never held while a clock is read or anything is called out.
//
// The run is cut into consecutive seconds. The open second is the one being measured;
// its index is the number of closed seconds. Steps mark the open second; the panel counts
// from the second after the open one.
class SmokeMeter {
  public:
    // `clocks.awakeNow()` is the uptime; `cpu` gives the processor seconds of the whole
    // process and `runnable` the seconds its threads were runnable. All must be safe to
    // call from any thread.
    explicit SmokeMeter(const Clocks& clocks = SystemClocks::shared(), std::function<double()> cpu = processorSeconds,
                        std::function<double()> runnable = runnableSeconds);

    // The start of the run: every time the meter reports counts from now. The last tick
    // is now until the first one comes.
    void start();
    // A fire of the main run loop's 0.1 s timer. A gap counts as a stall only when the tick
    // before it came at least 1.0 s after the start.
    void tick();
    // Closes the open second once it has lasted 1.0 s.
    void closeSecondIfDue();
    // Seconds since the start.
    [[nodiscard]] double elapsed() const;
    // Seconds since the last tick (or the start).
    [[nodiscard]] double sinceLastTick() const;
    // What the meter holds now; a last, partial second of 0.5 s or more is closed first, and
    // the gap still open counts as a stall once the run is 1.0 s old. The fields filled on
    // the main thread (samples, the status item, the steps) are left at their starting
    // values.
    [[nodiscard]] SmokeMeasurements measurements();

    void markStep();
    void countClick();
    void countPublish();
    void countScene();
    // The panel is open from the second after the open one.
    void panelOpened();

  private:
    void closeSecond(double now, double cpu, double runnable); // lock held

    const Clocks& clocks_;
    std::function<double()> cpu_;
    std::function<double()> runnable_;
    mutable std::mutex mutex_;
    double began_ = 0;
    double lastTick_ = 0;
    int ticks_ = 0;
    double longestStall_ = 0;
    int sceneEvaluations_ = 0;
    int publishes_ = 0;
    std::vector<double> cpuBySecond_;
    double secondBegan_ = 0;
    double cpuAtSecondBegan_ = 0;
    std::vector<double> runnableBySecond_;
    double runnableAtSecondBegan_ = 0;
    std::set<int> stepSeconds_;
    int clicksIgnored_ = 0;
    std::optional<int> panelOpenFrom_;
};

// The thread that watches the main thread of a smoke run: every 0.05 s it closes the
// meter's open second when it is due, and once no tick has come for more than 3.0 s it
// cuts the run with the report line, the hang message first among its failures.
struct SmokeWatchdog {
    static constexpr double pollInterval = 0.05; // seconds
    static constexpr double hangLimit = 3.0;     // seconds without a tick
    static constexpr const char* hangMessage = "main thread gave no sign for more than 3 s, the run was cut";

    struct Parts {
        SmokeMeter& meter;
        std::function<void(double seconds)> sleep;
        // Gets the report line of the cut run; in the process it prints it and ends the
        // process. The loop ends when it returns.
        std::function<void(const std::string& line)> cut;
    };
    // The loop, on the calling thread, until the run is cut.
    static void run(const Parts& parts);

    // The loop on a thread of its own named "smoke watchdog", which prints the line and a
    // line feed on standard output, "agent zumbrel smoke test: the main thread hangs." on
    // standard error, and ends the process at once with status 3, with no clean-up.
    static void start(SmokeMeter& meter);
};

} // namespace velkaro
