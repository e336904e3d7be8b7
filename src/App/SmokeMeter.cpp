#include "App/SmokeMeter.hpp"

#include "Detection/Lab/SmokeHealth.hpp"
#include "Platform/FileIO.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <thread>

namespace velkaro {

std::optional<double> RunnableTime::parse(std::string_view schedstat) {
    std::uint64_t nanoseconds[2] = {};
    const char* at = schedstat.data();
    const char* const end = at + schedstat.size();
    for (std::uint64_t& value : nanoseconds) {
        const auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc{} || next == end || *next != ' ') return std::nullopt;
        at = next + 1;
    }
    return static_cast<double>(nanoseconds[0] + nanoseconds[1]) / 1e9;
}

double RunnableTime::seconds() {
    std::map<std::string, double> now;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const std::string tid = task.path().filename().string();
        const auto text = readSmallFile(task.path() / "schedstat", 256);
        if (!text) continue; // the thread ended, or the kernel keeps no such figures
        if (const auto value = parse(*text)) now.emplace(tid, *value);
    }
    std::lock_guard lock(mutex_);
    for (const auto& [tid, value] : now) {
        // A thread not seen before, or a new one that took an ended one's number, counts
        // from its start.
        const auto last = lastByThread_.find(tid);
        total_ += last != lastByThread_.end() && last->second <= value ? value - last->second : value;
    }
    lastByThread_ = std::move(now);
    return total_;
}

double runnableSeconds() {
    static RunnableTime time;
    return time.seconds();
}

SmokeMeter::SmokeMeter(const Clocks& clocks, std::function<double()> cpu, std::function<double()> runnable)
    : clocks_(clocks), cpu_(std::move(cpu)), runnable_(std::move(runnable)) {}

void SmokeMeter::start() {
    const double now = clocks_.awakeNow();
    const double cpu = cpu_();
    const double runnable = runnable_();
    std::lock_guard lock(mutex_);
    began_ = lastTick_ = secondBegan_ = now;
    cpuAtSecondBegan_ = cpu;
    runnableAtSecondBegan_ = runnable;
}

void SmokeMeter::tick() {
    const double now = clocks_.awakeNow();
    std::lock_guard lock(mutex_);
    ++ticks_;
    if (lastTick_ - began_ >= 1.0) longestStall_ = std::max(longestStall_, now - lastTick_);
    lastTick_ = now;
}

void SmokeMeter::closeSecond(double now, double cpu, double runnable) {
    const auto share = [&](double used, double atBegin) {
        return std::round((used - atBegin) / (now - secondBegan_) * 1000) / 10;
    };
    cpuBySecond_.push_back(share(cpu, cpuAtSecondBegan_));
    runnableBySecond_.push_back(share(runnable, runnableAtSecondBegan_));
    secondBegan_ = now;
    cpuAtSecondBegan_ = cpu;
    runnableAtSecondBegan_ = runnable;
}

void SmokeMeter::closeSecondIfDue() {
    const double now = clocks_.awakeNow();
    {
        std::lock_guard lock(mutex_);
        if (now - secondBegan_ < 1.0) return; // the usual case: nothing to read
    }
    const double cpu = cpu_();
    const double runnable = runnable_();
    std::lock_guard lock(mutex_);
    if (now - secondBegan_ >= 1.0) closeSecond(now, cpu, runnable);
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
    const double cpu = cpu_();
    const double runnable = runnable_();
    const double now = clocks_.awakeNow();
    std::lock_guard lock(mutex_);
    const double elapsed = now - began_;
    if (now - secondBegan_ >= 0.5) closeSecond(now, cpu, runnable);
    double stall = longestStall_;
    if (std::max(lastTick_ - began_, elapsed) >= 1.0) stall = std::max(stall, now - lastTick_);

    SmokeMeasurements m;
    m.seconds = std::round(elapsed * 10) / 10;
    m.ticks = ticks_;
    m.longestStallMs = static_cast<int>(stall * 1000);
    m.cpuPercent = elapsed > 0 ? std::round(cpu / elapsed * 1000) / 10 : 0;
    m.cpuBySecond = cpuBySecond_;
    m.runnableBySecond = runnableBySecond_;
    m.stepSeconds.assign(stepSeconds_.begin(), stepSeconds_.end());
    if (panelOpenFrom_) {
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
    panelOpenFrom_ = static_cast<int>(cpuBySecond_.size()) + 1;
}

// --- Watchdog

void SmokeWatchdog::run(const Parts& parts) {
    for (;;) {
        parts.sleep(pollInterval);
        parts.meter.closeSecondIfDue();
        if (parts.meter.sinceLastTick() <= hangLimit) continue;
        parts.cut(SmokeHealth::line(parts.meter.measurements(), std::string(hangMessage)));
        return;
    }
}

void SmokeWatchdog::start(SmokeMeter& meter) {
    std::thread([&meter] {
        (void)::pthread_setname_np(::pthread_self(), "smoke watchdog"); // 15 characters at most
        run({.meter = meter,
             .sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); },
             .cut =
                 [](const std::string& line) {
                     writeAll(STDOUT_FILENO, line + "\n");
                     writeAll(STDERR_FILENO, "agent zumbrel smoke test: the main thread hangs.\n");
                     ::_exit(3);
                 }});
    }).detach();
}

} // namespace velkaro
