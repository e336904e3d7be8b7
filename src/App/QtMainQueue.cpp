#include "App/QtMainQueue.hpp"

#include "Platform/EventLoop.hpp"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>

namespace velkaro {
namespace {

// A timer's interval for a due time `remaining` seconds away: whole milliseconds, rounded
// up so that it never fires early, and capped to what QTimer takes (a far timer is
// re-evaluated when the cap runs out).
int intervalFor(double remaining) {
    constexpr double longest = 24.0 * 3600.0 * 1000.0;
    return static_cast<int>(std::clamp(std::ceil(remaining * 1000.0), 0.0, longest));
}

std::unique_ptr<QTimer> preciseSingleShot(QObject* context, std::function<void()> onTimeout) {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, context, std::move(onTimeout));
    return timer;
}

} // namespace

QtMainQueue::QtMainQueue(std::string label, const Clocks& clocks)
    : label_(std::move(label)), clocks_(clocks), context_(std::make_unique<QObject>()) {
    awakeTimer_ = preciseSingleShot(context_.get(), [this] { runDue(); });
    wallTimer_ = preciseSingleShot(context_.get(), [this] { runDue(); });
    if (UniqueFd steps = ClockChangeSource::openTimer(); steps.valid())
        clockSteps_ = std::make_unique<ClockChangeSource>(*this, std::move(steps), [this] { wallClockChanged(); });
}

QtMainQueue::~QtMainQueue() {
    clockSteps_.reset();
    awakeTimer_.reset();
    wallTimer_.reset();
    context_.reset(); // drops the tasks still posted to it and the notifiers
}

void QtMainQueue::post(Task task) {
    QMetaObject::invokeMethod(context_.get(), std::move(task), Qt::QueuedConnection);
}

TimerHandle QtMainQueue::postAfter(double seconds, Task task) {
    return schedule(awake_, clocks_.awakeNow() + std::max(seconds, 0.0), std::move(task));
}

TimerHandle QtMainQueue::postAtDate(Date date, Task task) {
    return schedule(wall_, date, std::move(task));
}

bool QtMainQueue::isCurrent() const {
    return QThread::currentThread() == context_->thread();
}

TimerHandle QtMainQueue::schedule(Schedule& into, double due, Task task) {
    auto handle = TimerHandle::make();
    {
        std::lock_guard lock(mutex_);
        into.emplace(due, Pending{std::move(task), handle});
    }
    if (isCurrent()) rearm();
    else post([this] { rearm(); });
    return handle;
}

void QtMainQueue::wallClockChanged() {
    rearm();
}

void QtMainQueue::rearm() {
    std::optional<double> awakeDue;
    std::optional<double> wallDue;
    {
        std::lock_guard lock(mutex_);
        if (!awake_.empty()) awakeDue = awake_.begin()->first;
        if (!wall_.empty()) wallDue = wall_.begin()->first;
    }
    if (awakeDue) awakeTimer_->start(intervalFor(*awakeDue - clocks_.awakeNow()));
    else awakeTimer_->stop();
    if (wallDue) wallTimer_->start(intervalFor(*wallDue - clocks_.wallNow()));
    else wallTimer_->stop();
}

std::optional<QtMainQueue::Pending> QtMainQueue::takeDue() {
    std::lock_guard lock(mutex_);
    for (auto [schedule, now] : {std::pair{&awake_, clocks_.awakeNow()}, std::pair{&wall_, clocks_.wallNow()}}) {
        if (schedule->empty() || schedule->begin()->first > now) continue;
        Pending pending = std::move(schedule->begin()->second);
        schedule->erase(schedule->begin());
        return pending;
    }
    return std::nullopt;
}

void QtMainQueue::runDue() {
    while (auto pending = takeDue()) {
        if (pending->handle.flag()->exchange(true)) continue; // cancelled
        rearm(); // a task that opens a modal dialog runs a nested loop, where later timers still fire
        pending->task();
    }
    rearm();
}

SourceHandle QtMainQueue::watchReadable(int fd, std::function<void()> onReadable) {
    SourceHandle handle = SourceHandle::make();
    auto install = [this, fd, state = handle.state(), onReadable = std::move(onReadable)]() mutable {
        std::lock_guard lock(state->mutex);
        if (state->cancelled) return;
        auto* notifier = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, context_.get());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                         [state, onReadable = std::move(onReadable)] {
                             if (!state->cancelled) onReadable();
                         });
        // On this thread the notifier stops at once, so the caller may close the fd right
        // after cancelling; it is deleted later, since the cancel may come from its own
        // callback.
        state->removeFromLoop = [this, notifier = QPointer<QSocketNotifier>(notifier)] {
            auto remove = [notifier] {
                if (!notifier) return;
                notifier->setEnabled(false);
                notifier->deleteLater();
            };
            if (isCurrent()) remove();
            else post(remove);
        };
    };
    if (isCurrent()) install();
    else post(std::move(install));
    return handle;
}

std::optional<SourceHandle> QtMainQueue::watchSignals(const std::vector<int>& numbers,
                                                      std::function<void(int)> onSignal) {
    return velkaro::watchSignals(*this, numbers, std::move(onSignal));
}

} // namespace velkaro
