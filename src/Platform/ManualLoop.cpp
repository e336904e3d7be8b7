/*
 * Runs posted tasks on a virtual timeline, on the thread that drives it. Every queue puts its
 * tasks into one shared map, with a due time on either the awake clock or the wall clock. Driving
 * the loop moves the fake clocks and then runs what has fallen due, one task at a time, noting
 * whose task is running so that a queue can tell whether it is current. Cancelled tasks stay in
 * the map until they fall due and are then dropped.
 */
#include "Platform/ManualLoop.hpp"

#include <algorithm>

namespace velkaro {

// Holds no tasks itself. The loop stores this queue's address only to compare it, so tasks outlive
// a destroyed queue and still run.
class ManualSerialQueue final : public TaskQueue {
public:
    ManualSerialQueue(ManualLoop& loop, std::string label) : loop_(loop), label_(std::move(label)) {}
    void post(Task task) override { loop_.schedule(this, loop_.clocks_.awakeNow(), std::nullopt, std::move(task)); }
    TimerHandle postAfter(double seconds, Task task) override {
        return loop_.schedule(this, loop_.clocks_.awakeNow() + std::max(seconds, 0.0), std::nullopt, std::move(task));
    }
    [[nodiscard]] bool isCurrent() const override { return loop_.running_ == this; }
    [[nodiscard]] const std::string& label() const override { return label_; }

private:
    ManualLoop& loop_;
    std::string label_;
};

ManualLoop::ManualLoop(FakeClocks& clocks, std::string label) : clocks_(clocks), label_(std::move(label)) {}
ManualLoop::~ManualLoop() = default;

void ManualLoop::post(Task task) { schedule(this, clocks_.awakeNow(), std::nullopt, std::move(task)); }

TimerHandle ManualLoop::postAfter(double seconds, Task task) {
    return schedule(this, clocks_.awakeNow() + std::max(seconds, 0.0), std::nullopt, std::move(task));
}

TimerHandle ManualLoop::postAtDate(Date date, Task task) { return schedule(this, std::nullopt, date, std::move(task)); }

bool ManualLoop::isCurrent() const { return running_ == this; }

std::unique_ptr<TaskQueue> ManualLoop::makeSerialQueue(std::string label) {
    return std::make_unique<ManualSerialQueue>(*this, std::move(label));
}

// Exactly one of the two due times must be set: `due` reads `wallDue` unchecked when `awakeDue` is
// empty.
TimerHandle ManualLoop::schedule(const TaskQueue* queue, std::optional<double> awakeDue, std::optional<Date> wallDue,
                                 Task task) {
    auto handle = TimerHandle::make();
    // The growing key makes the map's order the order of posting across all queues, which `runDue`
    // relies on for ties.
    entries_.emplace(nextSequence_++, Entry{awakeDue, wallDue, std::move(task), handle, queue});
    return handle;
}

bool ManualLoop::due(const Entry& entry) const {
    if (entry.awakeDue) return *entry.awakeDue <= clocks_.awakeNow();
    return *entry.wallDue <= clocks_.wallNow();
}

std::size_t ManualLoop::runDue() {
    std::size_t ran = 0;
    for (;;) {
        // The earliest due entry; among equals, the first posted.
        auto best = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (!due(it->second)) continue;
            if (best == entries_.end()) {
                best = it;
                continue;
            }
            // A wall-date entry has no awake time and counts as -1e300, so it runs before
            // awake-clock entries that are due. The strict comparison keeps the earlier posted of
            // two equals.
            const double a = it->second.awakeDue.value_or(-1e300);
            const double b = best->second.awakeDue.value_or(-1e300);
            if (a < b) best = it;
        }
        if (best == entries_.end()) return ran;
        // Taken out of the map before it runs, because the task may post more or drive the loop
        // itself. The search then starts afresh and finds new entries that are already due.
        Entry entry = std::move(best->second);
        entries_.erase(best);
        if (entry.handle.done()) continue;
        entry.handle.flag()->store(true); // fired: a later cancel is a no-op
        // Saved and put back because a task may drive the loop, which runs other queues' tasks
        // inside this one.
        const TaskQueue* previous = running_;
        running_ = entry.queue;
        entry.task();
        running_ = previous;
        ++ran;
    }
}

std::size_t ManualLoop::runUntilIdle() { return runDue(); }

std::size_t ManualLoop::advance(double seconds) {
    // The clocks stop at each due time on the way. From 100, `advance(10)` with tasks due at 103
    // and 108 stops at both and ends at 110; a task posted at 103 for 2 seconds later still runs
    // at 105.
    const double target = clocks_.awakeNow() + seconds;
    std::size_t ran = runDue();
    for (;;) {
        std::optional<double> next;
        for (const auto& [sequence, entry] : entries_) {
            if (entry.handle.done()) continue;
            if (entry.awakeDue && (!next || *entry.awakeDue < *next)) next = *entry.awakeDue;
            if (entry.wallDue) {
                // Puts the date on the awake clock for comparison: at awake time 100, a date 4
                // seconds ahead counts as 104.
                const double asAwake = clocks_.awakeNow() + (*entry.wallDue - clocks_.wallNow());
                if (!next || asAwake < *next) next = asAwake;
            }
        }
        if (!next || *next > target) break;
        clocks_.advance(std::max(*next - clocks_.awakeNow(), 0.0));
        ran += runDue();
    }
    // A task may have moved the clocks past `target` itself; they are not turned back then.
    clocks_.advance(std::max(target - clocks_.awakeNow(), 0.0));
    return ran + runDue();
}

std::size_t ManualLoop::sleep(double seconds) {
    // One jump, so tasks that fell due during the sleep all see the time at its end.
    clocks_.sleep(seconds);
    return runDue();
}

std::size_t ManualLoop::pendingCount() const {
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(),
                                                  [](const auto& e) { return !e.second.handle.done(); }));
}

std::optional<double> ManualLoop::nextDelay() const {
    std::optional<double> next;
    for (const auto& [sequence, entry] : entries_) {
        if (entry.handle.done() || !entry.awakeDue) continue;
        if (!next || *entry.awakeDue < *next) next = *entry.awakeDue;
    }
    // An overdue task gives 0, not a negative delay. Wall-date tasks are left out, so an empty
    // result does not mean that nothing waits.
    if (next) return std::max(*next - clocks_.awakeNow(), 0.0);
    return std::nullopt;
}

} // namespace velkaro
