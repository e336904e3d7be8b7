/*
 * Measures a run from /proc figures and counters, and cuts it when the main thread stops ticking.
 * `TreeFigures::of()` walks the process tree, `ThreadWatch::observe()` turns successive readings
 * into differences, and `SmokeMeter` gathers these into closed seconds for `measurements()`.
 * `start()` has to come first, because its reading sets the baselines. `SmokeWatchdog::run()`
 * polls from a thread of its own, closes seconds that are due and judges the main thread by the
 * age of its last tick. Where both locks are needed, `readings_` is taken before `mutex_`;
 * `claimReport()` settles which side prints.
 */
#include "App/SmokeMeter.hpp"

#include "Detection/Lab/SmokeHealth.hpp"
#include "Detection/SystemProcessCensus.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Text.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <set>
#include <thread>
#include <utility>

namespace velkaro {

// Reads two numbers although only the first is returned: the second proves the shape of the line.
// "1500000000 20 7" gives 1.5, while "1500000000 20" gives none, because a blank has to follow
// each of the two.
std::optional<double> ThreadFigures::parseSchedstat(std::string_view schedstat) {
    std::uint64_t nanoseconds[2] = {};
    const char* at = schedstat.data();
    const char* const end = at + schedstat.size();
    for (std::uint64_t& value : nanoseconds) {
        const auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc{} || next == end || *next != ' ') return std::nullopt;
        at = next + 1;
    }
    return static_cast<double>(nanoseconds[0]) / 1e9;
}

std::optional<std::uint64_t> ThreadFigures::parseBlocks(std::string_view status) {
    constexpr std::string_view key = "voluntary_ctxt_switches:";
    for (std::size_t at = 0; at < status.size();) {
        // A last line without a line feed ends at the size of the text; `at` then lands one past
        // it and the loop stops.
        const std::size_t end = std::min(status.find('\n', at), status.size());
        const std::string_view line = status.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key)) continue; // "nonvoluntary_…" starts otherwise
        const auto value = parseInteger(trimmed(line.substr(key.size())));
        // Refused before the cast, which would turn -1 into a huge count.
        if (!value || *value < 0) return std::nullopt;
        return static_cast<std::uint64_t>(*value);
    }
    return std::nullopt;
}

namespace {

// What the kernel counts of the thread `task` (/proc/<pid>/task/<tid>): its seconds on a
// processor and how often it blocked; none when either cannot be read.
struct Counters {
    double running = 0;
    std::uint64_t blocks = 0;
};
std::optional<Counters> countersOf(const std::filesystem::path& task) {
    // The two files are read one after the other, so the block count can be slightly newer than
    // the processor time beside it.
    const auto schedstat = readSmallFile(task / "schedstat", 256);
    const auto running = schedstat ? ThreadFigures::parseSchedstat(*schedstat) : std::nullopt;
    const auto status = readSmallFile(task / "status", 1 << 14);
    const auto blocks = status ? ThreadFigures::parseBlocks(*status) : std::nullopt;
    if (!running || !blocks) return std::nullopt;
    return Counters{.running = *running, .blocks = *blocks};
}

} // namespace

TreeFigures TreeFigures::of(int root) {
    TreeFigures tree;
    // A stack of processes still to visit. The root is marked as no child, which keeps its own
    // time out of `childSeconds`.
    std::vector<std::pair<int, bool>> processes{{root, false}}; // pid, and whether it is a child
    std::set<int> seen;
    while (!processes.empty()) {
        const auto [pid, inChild] = processes.back();
        processes.pop_back();
        // A pid can be listed twice when the tree changes during the walk; the second visit is
        // dropped, so its time is added once.
        if (!seen.insert(pid).second) continue;
        const std::filesystem::path process = std::filesystem::path("/proc") / std::to_string(pid);
        // Whole, before the children it lists: one it waits for after this is missing from
        // the reading, never counted both here and on its own.
        if (inChild) {
            // Sums four tick counts. With ticks of 0.01 s, 30 + 10 + 5 + 5 of them add 0.5 s. A
            // process whose `stat` cannot be read adds nothing, but its tasks are still tried.
            const auto stat = readSmallFile(process / "stat", 4096);
            if (const auto parsed = stat ? SystemProcessCensus::parseStat(*stat) : std::nullopt)
                tree.childSeconds += static_cast<double>(parsed->userTicks + parsed->systemTicks +
                                                         parsed->childUserTicks + parsed->childSystemTicks) *
                                     SystemProcessCensus::tickSeconds();
        }
        // With an error code, opening the directory of a process that has gone gives an empty
        // range instead of an exception.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(process / "task", error)) {
            const std::filesystem::path& task = entry.path();
            // The kernel lists the children a thread started in its own file.
            if (const auto children = readSmallFile(task / "children", 1 << 16)) {
                std::string_view list = *children;
                // For "12 34 " the first pass reads 12 and drops two characters. The next pass
                // fails on the blank without moving, so the minimum of one character steps over
                // it; without that minimum the loop would never end.
                while (!list.empty()) {
                    int child = 0;
                    const auto [next, failed] = std::from_chars(list.data(), list.data() + list.size(), child);
                    if (failed == std::errc{}) processes.emplace_back(child, true);
                    list.remove_prefix(std::max<std::size_t>(1, static_cast<std::size_t>(next - list.data())));
                }
            }
            // Comes after the children are queued, so a thread without readable figures does not
            // hide the processes it started.
            const auto counted = countersOf(task);
            if (!counted) continue; // the thread ended, or the kernel keeps no such figures
            const std::string name(trimmed(readSmallFile(task / "comm", 64).value_or("")));
            const std::string tid = task.filename().string();
            // The id joins pid and tid because `ThreadWatch` uses it as its key from one reading
            // to the next. On Linux the main thread's tid equals the pid.
            tree.threads.push_back({.id = std::to_string(pid) + "/" + tid,
                                    .name = name,
                                    .inChild = inChild,
                                    .isMain = !inChild && tid == std::to_string(pid),
                                    .running = counted->running,
                                    .blocks = counted->blocks});
        }
    }
    return tree;
}

TreeFigures figuresOfThisProcess() { return TreeFigures::of(::getpid()); }

// Expects readings in the order they were taken, since each is compared with the state the one
// before left behind.
double ThreadWatch::observe(const TreeFigures& tree, double reapedChildren) {
    const double childrenTotal = reapedChildren + tree.childSeconds;
    std::map<std::string, Followed> now;
    for (const ThreadFigures& thread : tree.threads) {
        const auto before = threads_.find(thread.id);
        // A number the kernel gave again to a new thread: its time starts anew.
        const bool known = before != threads_.end() && thread.running >= before->second.running;
        // Starts from a run of zero: a thread that has blocked since the last reading, or is new
        // with blocks behind it, may have blocked just now. The next two lines lift this where
        // more is known.
        Followed followed{.running = thread.running, .blocks = thread.blocks, .runningAtBlock = thread.running};
        if (!known && thread.blocks == 0) followed.runningAtBlock = 0; // it ran from its start without blocking
        // An unchanged count means one unbroken run. From 2.0 s with 7 blocks to 3.5 s with 7
        // blocks, on a baseline of 2.0, the run is 1.5 s; with 8 blocks it would be 0.
        if (known && thread.blocks == before->second.blocks) followed.runningAtBlock = before->second.runningAtBlock;
        const double run = thread.running - followed.runningAtBlock;
        if (!thread.isMain && run > longest_.seconds)
            longest_ = {.seconds = run, .thread = thread.name, .inChild = thread.inChild};
        now.emplace(thread.id, followed);
    }
    // Replaces the whole map, so threads missing from this reading are forgotten and do not pile
    // up.
    threads_ = std::move(now);
    // With 5.0 s counted so far, a total of 4.5 returns 0 and leaves 5.0 in place; a later total
    // of 5.3 then returns 0.3.
    const double used = std::max(0.0, childrenTotal - childrenCounted_);
    childrenCounted_ = std::max(childrenCounted_, childrenTotal);
    return used;
}

SmokeMeter::SmokeMeter(const Clocks& clocks, std::function<double()> cpu, std::function<TreeFigures()> tree,
                       std::function<double()> reaped)
    : clocks_(clocks), cpu_(std::move(cpu)), tree_(std::move(tree)), reaped_(std::move(reaped)) {}

SmokeMeter::Reading SmokeMeter::read() {
    // The children waited for before the live ones: one that is waited for in between is
    // missing from this reading and counted with the next, never counted twice.
    const double reaped = reaped_();
    const double children = watch_.observe(tree_(), reaped);
    // The clock and the processor time are read next to each other, after the slower walk through
    // /proc, so that a share divides figures of nearly the same moment.
    return {.now = clocks_.awakeNow(), .cpu = cpu_(), .children = children};
}

void SmokeMeter::start() {
    std::lock_guard reading(readings_);
    // Also primes `watch_`: the children's time up to here becomes its baseline, and the
    // difference it returns is dropped.
    const Reading first = read(); // the children's time so far is not the run's
    std::lock_guard lock(mutex_);
    began_ = lastTick_ = secondBegan_ = first.now;
    cpuAtSecondBegan_ = first.cpu;
}

void SmokeMeter::tick() {
    const double now = clocks_.awakeNow();
    std::lock_guard lock(mutex_);
    ++ticks_;
    // Tests the tick before this one. After a start at 100.0, ticks at 100.4 and 102.4 record no
    // stall, because 100.4 is too early; a next tick at 102.9 records 0.5 s.
    if (lastTick_ - began_ >= 1.0) longestStall_ = std::max(longestStall_, now - lastTick_);
    lastTick_ = now;
}

// The caller has to make sure that time has passed since `secondBegan_`, as the shares divide by
// it; `closeSecondWhen()` does so by its `due`.
void SmokeMeter::closeSecond(double now, double cpu) {
    // Percent of one processor, rounded to a tenth: 0.25 s used in 1.25 s gives 20.0. Several busy
    // threads can take it above 100.
    const auto share = [&](double used) { return std::round(used / (now - secondBegan_) * 1000) / 10; };
    cpuBySecond_.push_back(share(cpu - cpuAtSecondBegan_));
    treeCpuBySecond_.push_back(share(cpu - cpuAtSecondBegan_ + childCpuInSecond_));
    // The next second starts where this one really ended, not a fixed 1.0 s later, so a late close
    // loses no time and counts none twice.
    secondBegan_ = now;
    cpuAtSecondBegan_ = cpu;
    childCpuInSecond_ = 0;
}

// Checks twice whether the second is due: first cheaply, then again after the reading, because
// another thread may have closed it meanwhile.
void SmokeMeter::closeSecondWhen(double due) {
    {
        const double now = clocks_.awakeNow();
        std::lock_guard lock(mutex_);
        if (now - secondBegan_ < due) return; // the usual case: nothing to read
    }
    // Held across the whole reading, while `mutex_` is not, so a slow walk through /proc does not
    // hold up `tick()`.
    std::lock_guard reading(readings_);
    const Reading taken = read();
    std::lock_guard lock(mutex_);
    // Added even when the second turns out not to be due: `observe()` has already counted this
    // time and will not return it again.
    childCpuInSecond_ += taken.children;
    longestUnblocked_ = watch_.longestUnblocked();
    if (taken.now - secondBegan_ >= due) closeSecond(taken.now, taken.cpu);
}

void SmokeMeter::closeSecondIfDue() { closeSecondWhen(1.0); }

double SmokeMeter::lastTick() const {
    std::lock_guard lock(mutex_);
    return lastTick_;
}

double SmokeMeter::elapsed() const {
    const double now = clocks_.awakeNow();
    std::lock_guard lock(mutex_);
    return now - began_;
}

double SmokeMeter::sinceLastTick() const {
    const double now = clocks_.awakeNow();
    std::lock_guard lock(mutex_);
    return now - lastTick_;
}

SmokeMeasurements SmokeMeter::measurements() {
    // A shorter tail gets no entry in the lists by second, where a tiny divisor would make its
    // share erratic; it still counts in the totals.
    closeSecondWhen(0.5); // the last, partial second
    const double cpu = cpu_();
    const double now = clocks_.awakeNow();
    std::lock_guard lock(mutex_);
    const double elapsed = now - began_;
    double stall = longestStall_;
    // `now` is read before the lock is taken, so a tick may be slightly newer than it; the larger
    // of the two ages decides whether the run is old enough.
    if (std::max(lastTick_ - began_, elapsed) >= 1.0) stall = std::max(stall, now - lastTick_);

    SmokeMeasurements m;
    m.seconds = std::round(elapsed * 10) / 10;
    m.ticks = ticks_;
    // The cast cuts off fractions: 0.1239 s becomes 123 ms.
    m.longestStallMs = static_cast<int>(stall * 1000);
    m.cpuPercent = elapsed > 0 ? std::round(cpu / elapsed * 1000) / 10 : 0;
    m.cpuBySecond = cpuBySecond_;
    m.treeCpuBySecond = treeCpuBySecond_;
    m.longestUnblocked = longestUnblocked_;
    m.stepSeconds.assign(stepSeconds_.begin(), stepSeconds_.end());
    if (panelOpenFrom_) {
        // Opened from second 3 with 5 seconds closed, this lists 3 and 4. If the run ends before
        // second 3 is closed, the list stays empty.
        const int end = std::max(*panelOpenFrom_, static_cast<int>(cpuBySecond_.size()));
        for (int i = *panelOpenFrom_; i < end; ++i)
            m.panelSeconds.push_back(i);
    }
    m.clicksIgnored = clicksIgnored_;
    m.sceneEvaluations = sceneEvaluations_;
    m.publishes = publishes_;
    return m;
}

void SmokeMeter::markStep() {
    std::lock_guard lock(mutex_);
    // A set, so several steps within one second leave a single mark, and the marks come out in
    // ascending order.
    stepSeconds_.insert(static_cast<int>(cpuBySecond_.size()));
}

void SmokeMeter::countClick() {
    std::lock_guard lock(mutex_);
    ++clicksIgnored_;
}

void SmokeMeter::countPublish() {
    std::lock_guard lock(mutex_);
    ++publishes_;
}

void SmokeMeter::countScene() {
    std::lock_guard lock(mutex_);
    ++sceneEvaluations_;
}

void SmokeMeter::panelOpened() {
    std::lock_guard lock(mutex_);
    // With two seconds closed, the open one has index 2 and the panel counts from 3, which leaves
    // out the second it covers only in part. A later call replaces the earlier start.
    panelOpenFrom_ = static_cast<int>(cpuBySecond_.size()) + 1;
}

// The exchange returns the old value in one atomic step, so two threads calling at once cannot
// both get true.
bool SmokeMeter::claimReport() { return !reportClaimed_.exchange(true); }

// --- Watchdog

std::optional<bool> SmokeWatchdog::parseRunnable(std::string_view stat) {
    // "<tid> (<comm>) <state> ...": the name may hold blanks and parentheses.
    const std::size_t close = stat.rfind(')');
    // The last character read is at `close + 2`, so the text must have at least `close + 3`
    // characters. "7 (x) R" just fits: its parenthesis is at 4 and its length is 7.
    if (close == std::string_view::npos || close + 3 > stat.size() || stat[close + 1] != ' ') return std::nullopt;
    return stat[close + 2] == 'R';
}

namespace {

std::string hangText(double gap, const std::string& how) {
    return "main thread gave no sign for " + SmokeHealth::rounded(gap) + " s " + how + ", the run was cut";
}

std::string times(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " time" : " times"); }

} // namespace

// Each poll gathers evidence in `seen`, which a new tick wipes; a verdict is sought only once the
// gap has passed `hangLimit`.
void SmokeWatchdog::run(const Parts& parts) {
    // What the watchdog saw of the main thread since its last tick.
    struct Seen {
        std::optional<MainThread> first; // at the first poll that could read it
        // Since it was first seen blocked and did not wake up again: the gap then, and its
        // figures then.
        struct Blocked {
            double from = 0;
            double running = 0;
            std::uint64_t blocks = 0;
        };
        std::optional<Blocked> blocked;
        // The baseline for counting wakes. Unlike `blocked`, it survives polls that find the
        // thread runnable, and only a new tick clears it.
        std::optional<std::uint64_t> blocksWhenFirstBlocked;
        // A poll that cannot read the main thread adds to neither count.
        int runnablePolls = 0;
        int blockedPolls = 0;
    };
    // Differs from any uptime, so the first poll is handled as a new tick.
    double tickSeen = -1;
    Seen seen;
    double polled = 0;  // the gap when the watchdog last polled
    double watched = 0; // the gap as the watchdog saw it pass, each poll counting for `pollCredit` at most
    for (;;) {
        parts.sleep(pollInterval);
        // Done from here so that seconds go on being closed while the main thread hangs.
        parts.meter.closeSecondIfDue();
        // Read before the gap: a tick that lands in between makes the gap short, which gives no
        // verdict, and the next poll sees the new tick and starts over.
        const double tick = parts.meter.lastTick();
        const std::optional<MainThread> main = parts.mainThread();
        const double gap = parts.meter.sinceLastTick();
        if (tick != tickSeen) {
            tickSeen = tick;
            seen = {};
            polled = watched = 0;
        }
        // A poll 0.05 s after the last adds 0.05; one that comes 1.0 s late adds only 0.2. Passing
        // `starvedLimit` therefore takes at least 300 polls.
        watched += std::min(gap - polled, pollCredit);
        polled = gap;
        // Processor time is counted from this poll, not from the tick itself, so `ran` may fall
        // short of the truth but does not exceed it.
        if (main && !seen.first) seen.first = main;
        if (!main || main->runnable) {
            // An unreadable poll ends the stretch too, since nothing then shows that the thread
            // stayed blocked.
            seen.blocked.reset();
            if (main) ++seen.runnablePolls;
        } else {
            // Two polls may both find the thread blocked although it ran in between. A changed
            // block count or processor time gives that away, and the stretch starts anew at the
            // current gap.
            ++seen.blockedPolls;
            if (!seen.blocksWhenFirstBlocked) seen.blocksWhenFirstBlocked = main->blocks;
            // A stretch starts where a poll first sees it, however late that poll came.
            if (!seen.blocked || main->blocks != seen.blocked->blocks || main->running != seen.blocked->running)
                seen.blocked = Seen::Blocked{.from = gap, .running = main->running, .blocks = main->blocks};
        }
        if (gap <= hangLimit) continue;

        // The cases go from the firmest evidence to the weakest, and the first match wins. With a
        // gap of 8.2 s and a stretch begun at 5.0, the blocked time of 3.2 s passes the limit;
        // begun at 6.0 it does not, and the later tests decide.
        std::optional<std::string> hang;
        const double ran = main && seen.first ? main->running - seen.first->running : 0;
        if (!main) {
            hang = hangText(gap, "and what it does cannot be read");
        } else if (seen.blocked && gap - seen.blocked->from > hangLimit && !parts.runnableOther()) {
            hang = hangText(gap, "and was blocked for the last " + SmokeHealth::rounded(gap - seen.blocked->from) +
                                     " s of it");
        } else if (ran >= busyLimit) {
            hang = hangText(gap, "and ran for " + SmokeHealth::rounded(ran) +
                                     " s of processor time without coming back to its loop");
        } else if (watched > starvedLimit) {
            // First seen blocked at a count of 40 and now at 43, it woke 3 times. If it was never
            // seen blocked, the fallback makes this 0.
            const std::uint64_t wakes = main->blocks - seen.blocksWhenFirstBlocked.value_or(main->blocks);
            std::optional<std::string> other;
            // Looks through the threads only when the answer can change the message.
            if (seen.runnablePolls <= seen.blockedPolls && wakes == 0) other = parts.runnableOther();
            // Takes the case of no wakes and no other thread as well, so `other` is sure to hold a
            // name where the last branch reads it.
            if (seen.runnablePolls > seen.blockedPolls || (wakes == 0 && !other))
                hang = hangText(gap, "and was runnable, waiting for a processor, which gave it " +
                                         SmokeHealth::rounded(ran) + " s");
            else if (wakes > 0)
                hang = hangText(gap, "and was asleep, woke " + times(wakes) + " and ran for " + SmokeHealth::rounded(ran) +
                                         " s of processor time without coming back to its loop");
            else
                hang = hangText(gap, "and was blocked while thread \"" + *other + "\" of ours was runnable");
        }
        if (!hang) continue; // starved by a busy machine: it catches up once it gets a processor
        // Claimed before the line is built, so whichever side comes second prints no report.
        if (!parts.meter.claimReport()) return; // the run ends and reports on its own
        parts.cut(SmokeHealth::line(parts.meter.measurements(), *hang));
        return;
    }
}

// The detached thread keeps a reference to `meter` and is never joined, so the meter has to live
// for as long as the loop runs.
void SmokeWatchdog::start(SmokeMeter& meter) {
    std::thread([&meter] {
        nameThisThread("smoke watchdog");
        const std::string main = std::to_string(::getpid());
        // Taken inside the new thread, so it is the watchdog's own tid. The watchdog is running
        // whenever it looks, and would otherwise find itself as the runnable other thread.
        const std::string self = std::to_string(::gettid());
        const std::filesystem::path tasks = "/proc/self/task";
        const auto runnable = [](const std::filesystem::path& task) {
            const auto stat = readSmallFile(task / "stat", 4096);
            return stat ? parseRunnable(*stat) : std::nullopt;
        };
        run({.meter = meter,
             .sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); },
             .cut =
                 [](const std::string& line) {
                     // Written straight to the descriptor, because `_exit` does not flush the
                     // buffers of the standard streams.
                     writeAll(STDOUT_FILENO, line + "\n");
                     writeAll(STDERR_FILENO, "agent zumbrel smoke test: the main thread hangs.\n");
                     ::_exit(3);
                 },
             .mainThread = [=]() -> std::optional<MainThread> {
                 const std::filesystem::path task = tasks / main;
                 const auto isRunnable = runnable(task);
                 const auto counted = countersOf(task);
                 if (!isRunnable || !counted) return std::nullopt;
                 return MainThread{.runnable = *isRunnable, .running = counted->running, .blocks = counted->blocks};
             },
             .runnableOther = [=]() -> std::optional<std::string> {
                 std::error_code error;
                 for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
                     const std::string tid = entry.path().filename().string();
                     // A thread that ended after it was listed has no readable state and counts as
                     // not runnable.
                     if (tid == main || tid == self || !runnable(entry.path()).value_or(false)) continue;
                     // Falls back to the tid when the name cannot be read, so a runnable thread is
                     // still reported.
                     return std::string(trimmed(readSmallFile(entry.path() / "comm", 64).value_or(tid)));
                 }
                 return std::nullopt;
             }});
    }).detach();
}

} // namespace velkaro
