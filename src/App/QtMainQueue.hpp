#pragma once

#include "Platform/Clocks.hpp"
#include "Platform/Queue.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QObject;
class QTimer;

namespace velkaro {

class ClockChangeSource;

// The main queue on Qt's event loop, for the application: posted tasks, awake-clock
// timers, wall-date timers, readable-fd sources (QSocketNotifier) and signal deliveries,
// all run on the thread of the QCoreApplication by its own loop (`exec()`, and the
// nested loops of modal dialogs). Make it on that thread once the QCoreApplication exists,
// and destroy it before the application object. `post`, `postAfter`, `postAtDate` and
// `watchReadable` may be called from any thread.
//
// Posted tasks run in the order of posting; timers in the order they fall due, those due
// at the same time in the order they were asked for. Wall-date timers are re-evaluated
// whenever the system reports a step of the wall clock (and so after a resume): a date
// reached by a step runs at once, one moved away by it waits.
class QtMainQueue final : public MainQueue, public ReadableWatching {
public:
    explicit QtMainQueue(std::string label = "main", const Clocks& clocks = SystemClocks::shared());
    ~QtMainQueue() override;
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    void post(Task task) override;
    TimerHandle postAfter(double seconds, Task task) override;
    TimerHandle postAtDate(Date date, Task task) override;
    // True on the application's thread, whose loop runs everything of this queue.
    [[nodiscard]] bool isCurrent() const override;
    [[nodiscard]] const std::string& label() const override { return label_; }

    SourceHandle watchReadable(int fd, std::function<void()> onReadable) override;

    // Calls `onSignal` on the queue's thread for each delivery of one of `numbers`. The
    // signals must be blocked in every thread first (`blockSignals`, before the
    // QCoreApplication starts its threads).
    [[nodiscard]] std::optional<SourceHandle> watchSignals(const std::vector<int>& numbers,
                                                           std::function<void(int)> onSignal);

    // Re-evaluates the wall-date timers against the wall clock as it is now. The queue
    // calls this itself when the system reports a step; on the queue's thread.
    void wallClockChanged();

private:
    struct Pending {
        Task task;
        TimerHandle handle;
    };
    // Due time (awake clock or wall date) to tasks; equal times keep the order of insertion.
    using Schedule = std::multimap<double, Pending>;

    TimerHandle schedule(Schedule& into, double due, Task task);
    void rearm();
    void runDue();
    [[nodiscard]] std::optional<Pending> takeDue();

    std::string label_;
    const Clocks& clocks_;
    std::unique_ptr<QObject> context_; // receives the posted tasks; parent of the notifiers
    std::unique_ptr<QTimer> awakeTimer_;
    std::unique_ptr<QTimer> wallTimer_;
    std::mutex mutex_;
    Schedule awake_;
    Schedule wall_;
    std::unique_ptr<ClockChangeSource> clockSteps_;
};

} // namespace velkaro
