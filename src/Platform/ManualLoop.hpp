#pragma once

#include "Platform/Clocks.hpp"
#include "Platform/Queue.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkaro {

// A main queue and any number of serial queues on one virtual timeline, for tests.
// Nothing runs until the test calls `runUntilIdle()` or `advance(...)`; every task runs
// on the calling thread, in order of due time and then of posting.
class ManualLoop final : public MainQueue {
public:
    explicit ManualLoop(FakeClocks& clocks, std::string label = "main");
    ~ManualLoop() override;
    ManualLoop(const ManualLoop&) = delete;
    ManualLoop& operator=(const ManualLoop&) = delete;

    void post(Task task) override;
    TimerHandle postAfter(double seconds, Task task) override;
    TimerHandle postAtDate(Date date, Task task) override;
    [[nodiscard]] bool isCurrent() const override;
    [[nodiscard]] const std::string& label() const override { return label_; }

    // A further serial queue on this loop's timeline. The loop must outlive it.
    std::unique_ptr<TaskQueue> makeSerialQueue(std::string label);

    // Runs every task that is due now, including those that the tasks post for now.
    // Returns the number of tasks run.
    std::size_t runUntilIdle();
    // Moves the clocks forward by `seconds` of awake time, running each task when its
    // time comes. Returns the number of tasks run.
    std::size_t advance(double seconds);
    // The machine sleeps for `seconds`: wall-date timers that fall due run afterwards;
    // awake-clock timers do not move.
    std::size_t sleep(double seconds);

    // Tasks waiting, cancelled ones excluded.
    [[nodiscard]] std::size_t pendingCount() const;
    // Awake-clock delay until the next awake-clock task, if any.
    [[nodiscard]] std::optional<double> nextDelay() const;

    FakeClocks& clocks() { return clocks_; }

private:
    struct Entry {
        std::optional<double> awakeDue;
        std::optional<Date> wallDue;
        Task task;
        TimerHandle handle;
        const TaskQueue* queue;
    };
    friend class ManualSerialQueue;
    TimerHandle schedule(const TaskQueue* queue, std::optional<double> awakeDue, std::optional<Date> wallDue, Task task);
    [[nodiscard]] bool due(const Entry& entry) const;
    std::size_t runDue();

    FakeClocks& clocks_;
    std::string label_;
    std::uint64_t nextSequence_ = 0;
    std::map<std::uint64_t, Entry> entries_;
    const TaskQueue* running_ = nullptr;
};

} // namespace velkaro
