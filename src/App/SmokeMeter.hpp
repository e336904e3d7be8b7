#pragma once

#include "Detection/Lab/SmokeMeasurements.hpp"
#include "Platform/Clocks.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// What the kernel keeps of one thread of this process or of one of its child processes
// (/proc/<pid>/task/<tid>/schedstat and status).
struct ThreadFigures {
    std::string id;          // "<pid>/<tid>"
    std::string name;        // the thread's own name
    bool inChild = false;    // a thread of a child process, or of one of its children
    bool isMain = false;     // this process's main thread
    double running = 0;      // seconds on a processor
    std::uint64_t blocks = 0; // voluntary context switches: how often it blocked

    // The seconds on a processor of a schedstat line ("<running ns> <waiting ns> <time
    // slices>"); none for a line of another shape.
    [[nodiscard]] static std::optional<double> parseSchedstat(std::string_view schedstat);
    // The "voluntary_ctxt_switches" of a status file.
    [[nodiscard]] static std::optional<std::uint64_t> parseBlocks(std::string_view status);
};

// What the kernel keeps of a process and of its descendants, found by their parents' pids.
struct TreeFigures {
    // Every thread of them; a thread whose figures cannot be read (it ended, or the kernel
    // keeps no scheduler figures) is left out.
    std::vector<ThreadFigures> threads;
    // The processor seconds of the live descendant processes, each taken whole from its
    // `stat`: its threads, ended ones included, and the children it waited for. A process
    // is read before its children, so that a child waited for in between is missing from
    // the reading rather than counted twice.
    double childSeconds = 0;

    [[nodiscard]] static TreeFigures of(int pid);
};

// `TreeFigures::of` this process.
[[nodiscard]] TreeFigures figuresOfThisProcess();

// Follows the threads of a process and of its child processes from one reading of their
// figures to the next: the processor time the child processes use, and how much
// processor time each thread but the main one runs without blocking once.
class ThreadWatch {
  public:
    // Takes a reading of the process tree and of the processor seconds of the child
    // processes waited for so far (`reapedChildren`, read before the tree); gives the
    // processor seconds the child processes used since the reading before: the live
    // children's time, whole, and the time of those that ended and were waited for
    // meanwhile, each counted once. A child that ends between two readings counts too.
    double observe(const TreeFigures& tree, double reapedChildren = 0);
    // The longest run seen so far. A run is measured from the reading after the thread last
    // blocked (or from its start, for a new thread that never blocked), so it is never
    // longer than the truth.
    [[nodiscard]] const SmokeMeasurements::Unblocked& longestUnblocked() const { return longest_; }

  private:
    struct Followed {
        double running = 0;
        std::uint64_t blocks = 0;
        double runningAtBlock = 0; // its processor time when it was last seen to have blocked
    };
    std::map<std::string, Followed> threads_;
    SmokeMeasurements::Unblocked longest_;
    // The children's processor time counted so far: the most their total has reached. A
    // total that dips (a child was waited for between the reading of its parent and its
    // own, or the kernel rounds its time otherwise once it is waited for) counts nothing
    // until it is back above it.
    double childrenCounted_ = 0;
};

// What a smoke run measures of itself: how regularly the main run loop ticks, the
// processor share of each second (of the process, and of the process with its child
// processes), the most processor time a thread ran without blocking, and the counters of
// the run.
// Shared by the main thread and the watchdog thread; every field is read and written under
// one lock, which is never held while a clock is read or anything is called out. Readings
// of the threads are taken and observed under a second lock, so that they are observed in
// the order they were taken.
//
// The run is cut into consecutive seconds. The open second is the one being measured;
// its index is the number of closed seconds. Steps mark the open second; the panel counts
// from the second after the open one.
class SmokeMeter {
  public:
    // `clocks.awakeNow()` is the uptime; `cpu` gives the processor seconds of the whole
    // process, `tree` the figures of its threads and its child processes, and `reaped` the
    // processor seconds of the child processes it waited for. All must be safe to call from
    // any thread.
    explicit SmokeMeter(const Clocks& clocks = SystemClocks::shared(), std::function<double()> cpu = processorSeconds,
                        std::function<TreeFigures()> tree = figuresOfThisProcess,
                        std::function<double()> reaped = reapedChildrenSeconds);

    // The start of the run: every time the meter reports counts from now. The last tick
    // is now until the first one comes.
    void start();
    // A fire of the main run loop's 0.1 s timer. A gap counts as a stall only when the tick
    // before it came at least 1.0 s after the start.
    void tick();
    // Closes the open second once it has lasted 1.0 s.
    void closeSecondIfDue();
    // The uptime of the last tick (the start until the first one).
    [[nodiscard]] double lastTick() const;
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

    // Whether the caller is the one to print the run's report line: true for the first
    // call only, so that the watchdog's cut and the run's own end never both print one.
    [[nodiscard]] bool claimReport();

  private:
    // Reads the threads outside the lock, then closes the second under it when it is
    // still due: `due` gives the least length of the open second to close.
    void closeSecondWhen(double due);
    // Reads the threads and the processor times, and observes the threads; `readings_` held.
    struct Reading {
        double now = 0;
        double cpu = 0;
        double children = 0; // what the child processes used since the reading before
    };
    Reading read();
    void closeSecond(double now, double cpu); // lock held

    const Clocks& clocks_;
    std::function<double()> cpu_;
    std::function<TreeFigures()> tree_;
    std::function<double()> reaped_;
    std::mutex readings_; // taken before `mutex_`, never by `tick()`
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
    std::vector<double> treeCpuBySecond_;
    ThreadWatch watch_; // under `readings_`
    SmokeMeasurements::Unblocked longestUnblocked_; // the watch's, as of the last reading
    double childCpuInSecond_ = 0; // what the child processes used in the open second, as read so far
    std::set<int> stepSeconds_;
    int clicksIgnored_ = 0;
    std::optional<int> panelOpenFrom_;
    std::atomic<bool> reportClaimed_ = false;
};

// The thread that watches the main thread of a smoke run: every 0.05 s it closes the
// meter's open second when it is due and reads what the kernel says of the main thread
// now. Once no tick has come for more than 3.0 s it tells a hung main thread from a
// starved one and cuts the run of a hung one with the report line, the hang message
// first among its failures:
// - blocked (asleep, or in an uninterruptible wait) at every poll for more than 3.0 s
//   without waking once, while no other thread of the process waits for a processor (one
//   that does may hold what the main thread waits for, and a busy machine keeps it from
//   letting go): hung, whatever it did before. A blocked stretch starts at the first poll
//   that sees it: a poll that a busy machine made late credits nothing before it;
// - runnable and run for `busyLimit` of processor time since its last tick without
//   coming back to its loop: hung in a loop of its own, however little of a processor
//   the machine gives it;
// - otherwise starved by a busy machine; the watchdog waits on, up to `starvedLimit`
//   without a tick as it sees time pass, and then says what it saw: a thread runnable at
//   most polls, waiting for a processor; one asleep that kept waking, with its wakes and
//   its processor time; or one blocked while another thread of ours was runnable, named.
struct SmokeWatchdog {
    static constexpr double pollInterval = 0.05; // seconds
    static constexpr double hangLimit = 3.0;     // seconds without a tick, and blocked
    // Processor seconds the main thread may run without coming back to its loop. A
    // healthy one runs about 0.4 s at most between two ticks (its start-up, in the sanitizer
    // build), however busy the machine; an endless loop given a quarter of a processor by a
    // busy machine reaches this in 8 s.
    static constexpr double busyLimit = 2.0;
    // Seconds without a tick after which a starved main thread counts as hung after all,
    // as the watchdog sees them pass: each of its polls counts for at most `pollCredit`, so
    // that a machine that starves the whole process (the watchdog too, which then polls
    // once a second or less) slows this bound down with it.
    static constexpr double starvedLimit = 60.0;
    static constexpr double pollCredit = 0.2;

    // What the kernel says of the main thread now: whether it is runnable (running or
    // waiting for a processor) rather than blocked, its seconds on a processor so far, and
    // how often it blocked so far (its voluntary context switches).
    struct MainThread {
        bool runnable = false;
        double running = 0;
        std::uint64_t blocks = 0;
    };
    // The main thread's state field of a `stat` line: R is runnable, anything else not.
    [[nodiscard]] static std::optional<bool> parseRunnable(std::string_view stat);

    struct Parts {
        SmokeMeter& meter;
        std::function<void(double seconds)> sleep;
        // Gets the report line of the cut run; in the process it prints it and ends the
        // process. The loop ends when it returns.
        std::function<void(const std::string& line)> cut;
        // The main thread now; none when the kernel does not tell, and then every gap of
        // more than 3.0 s is a hang.
        std::function<std::optional<MainThread>()> mainThread;
        // The name of a thread of the process other than the main one and the calling one
        // that is runnable now; none when no such thread is.
        std::function<std::optional<std::string>()> runnableOther;
    };
    // The loop, on the calling thread, until the run is cut, or until a hang is found
    // after the run claimed its report line (the run's own end prints it then).
    static void run(const Parts& parts);

    // The loop on a thread of its own named "smoke watchdog", which prints the line and a
    // line feed on standard output, "agent zumbrel smoke test: the main thread hangs." on
    // standard error, and ends the process at once with status 3, with no clean-up.
    static void start(SmokeMeter& meter);
};

} // namespace velkaro
