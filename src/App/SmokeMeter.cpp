#include "App/SmokeMeter.hpp"

#include "Detection/Lab/SmokeHealth.hpp"
#include "Platform/FileIO.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace velkaro {

SmokeMeter::SmokeMeter(const Clocks& clocks, std::function<double()> cpu) : clocks_(clocks), cpu_(std::move(cpu)) {}

void SmokeMeter::start() {
    const double now = clocks_.awakeNow();
    const double cpu = cpu_();
    std::lock_guard lock(mutex_);
    began_ = lastTick_ = secondBegan_ = now;
    cpuAtSecondBegan_ = cpu;
}

void SmokeMeter::tick() {
    const double now = clocks_.awakeNow();
    std::lock_guard lock(mutex_);
    ++ticks_;
    if (lastTick_ - began_ >= 1.0) longestStall_ = std::max(longestStall_, now - lastTick_);
    lastTick_ = now;
}

void SmokeMeter::closeSecond(double now, double cpu) {
    cpuBySecond_.push_back(std::round((cpu - cpuAtSecondBegan_) / (now - secondBegan_) * 1000) / 10);
    secondBegan_ = now;
    cpuAtSecondBegan_ = cpu;
}

void SmokeMeter::closeSecondIfDue() {
    const double now = clocks_.awakeNow();
    const double cpu = cpu_();
    std::lock_guard lock(mutex_);
    if (now - secondBegan_ >= 1.0) closeSecond(now, cpu);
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
    const double now = clocks_.awakeNow();
    std::lock_guard lock(mutex_);
    const double elapsed = now - began_;
    if (now - secondBegan_ >= 0.5) closeSecond(now, cpu);
    double stall = longestStall_;
    if (std::max(lastTick_ - began_, elapsed) >= 1.0) stall = std::max(stall, now - lastTick_);

    SmokeMeasurements m;
    m.seconds = std::round(elapsed * 10) / 10;
    m.ticks = ticks_;
    m.longestStallMs = static_cast<int>(stall * 1000);
    m.cpuPercent = elapsed > 0 ? std::round(cpu / elapsed * 1000) / 10 : 0;
    m.cpuBySecond = cpuBySecond_;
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
