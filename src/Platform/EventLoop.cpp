/*
 * Runs posted tasks, timers and callbacks for readable file descriptors one after another, over
 * epoll, on the thread that calls `run()`. Tasks and timers are queued under a mutex, then a write
 * to an eventfd ends the loop's wait. Descriptor sources are added and removed by posted tasks, so
 * their table is changed on the loop's thread. Each round arms two timerfds for the earliest due
 * times, runs waiting tasks or else sleeps in epoll, then runs the due timers. Beside the loop
 * stand a queue with a thread of its own and watches for process exits, signals and steps of the
 * wall clock.
 */
#include "Platform/EventLoop.hpp"

#include "Platform/Clocks.hpp"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <ctime>
#include <utility>

namespace velkaro {
namespace {

constexpr std::uint64_t wakeToken = 1;
constexpr std::uint64_t monotonicToken = 2;
constexpr std::uint64_t wallToken = 3;

// Splits seconds into whole seconds and nanoseconds: 2.5 becomes 2 s and 500,000,000 ns. A
// negative time counts as 0 and so becomes 1 ns, which as an absolute time is long past and fires
// at once.
timespec toTimespec(double seconds) {
    if (seconds < 0) seconds = 0;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(std::floor(seconds));
    ts.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    if (ts.tv_sec == 0 && ts.tv_nsec == 0) ts.tv_nsec = 1; // zero would disarm the timer
    return ts;
}

// `due` is an absolute time on the timer's own clock. Without it the zeroed spec disarms the
// timer. For the wall timer a step of the clock also ends the wait, so due dates are compared with
// the new time.
void arm(int timerFd, std::optional<double> due, bool wall) {
    itimerspec spec{};
    if (due) spec.it_value = toTimespec(*due);
    const int flags = TFD_TIMER_ABSTIME | (wall ? TFD_TIMER_CANCEL_ON_SET : 0);
    timerfd_settime(timerFd, due ? flags : 0, &spec, nullptr);
}

// Reads until the non-blocking fd has nothing left; otherwise epoll, which is level-triggered
// here, would report it again at once. Three wakes before a read come out as one value of 3.
void drain(int fd) {
    std::uint64_t value = 0;
    while (::read(fd, &value, sizeof value) > 0) {
    }
}

} // namespace

// Failures are not reported here: a descriptor that could not be made stays negative, is not
// registered, and makes `run()` return false.
EventLoop::EventLoop(std::string label) : label_(std::move(label)) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    monotonicTimer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    wallTimer_ = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    for (auto [fd, token] : {std::pair{wakeFd_, wakeToken}, std::pair{monotonicTimer_, monotonicToken},
                             std::pair{wallTimer_, wallToken}}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = token;
        if (epoll_ >= 0 && fd >= 0) ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }
}

EventLoop::~EventLoop() {
    for (auto& [token, source] : sources_)
        if (source.ownsFd) ::close(source.fd);
    for (int fd : {epoll_, wakeFd_, monotonicTimer_, wallTimer_})
        if (fd >= 0) ::close(fd);
}

// The eventfd keeps its count until read, so a wake that comes just before the loop sleeps is not
// lost: the wait then returns at once.
void EventLoop::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

void EventLoop::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(task));
    }
    wake();
}

TimerHandle EventLoop::postAfter(double seconds, Task task) {
    auto handle = TimerHandle::make();
    {
        std::lock_guard lock(mutex_);
        // A negative delay counts as 0. The sequence number in the key keeps timers with equal due
        // times apart and in the order they were posted.
        const double dueAt = SystemClocks::shared().awakeNow() + std::max(seconds, 0.0);
        awakeTimers_.emplace(TimerKey{dueAt, nextSequence_++}, Timer{std::move(task), handle});
    }
    wake();
    return handle;
}

TimerHandle EventLoop::postAtDate(Date date, Task task) {
    auto handle = TimerHandle::make();
    {
        std::lock_guard lock(mutex_);
        wallTimers_.emplace(TimerKey{date, nextSequence_++}, Timer{std::move(task), handle});
    }
    wake();
    return handle;
}

// Between runs `runner_` holds the empty id, which equals no running thread's id, so the answer is
// then false on every thread.
bool EventLoop::isCurrent() const { return runner_.load() == std::this_thread::get_id(); }

void EventLoop::stop() {
    // The flag is set before the wake, so the woken loop finds it.
    stopping_ = true;
    wake();
}

void EventLoop::rearm() {
    std::optional<double> awakeDue;
    std::optional<double> wallDue;
    {
        std::lock_guard lock(mutex_);
        if (!awakeTimers_.empty()) awakeDue = awakeTimers_.begin()->first.first;
        if (!wallTimers_.empty()) wallDue = wallTimers_.begin()->first.first;
    }
    arm(monotonicTimer_, awakeDue, false);
    arm(wallTimer_, wallDue, true);
}

// Takes one timer at a time and reads the clocks anew for each, awake timers before wall timers.
// The mutex is released before the task runs, so a task may post again; a timer it posts that is
// already due runs in this same call.
void EventLoop::runDueTimers() {
    for (;;) {
        Timer due;
        {
            std::lock_guard lock(mutex_);
            auto pick = [](std::map<TimerKey, Timer>& timers, double current) -> std::optional<Timer> {
                if (timers.empty() || timers.begin()->first.first > current) return std::nullopt;
                Timer timer = std::move(timers.begin()->second);
                timers.erase(timers.begin());
                return timer;
            };
            auto timer = pick(awakeTimers_, SystemClocks::shared().awakeNow());
            if (!timer) timer = pick(wallTimers_, SystemClocks::shared().wallNow());
            if (!timer) return;
            due = std::move(*timer);
        }
        // Exchange tests and sets in one step: a flag already true skips the task, and a timer
        // that runs leaves its flag true.
        if (due.handle.flag()->exchange(true)) continue; // cancelled
        due.task();
    }
}

bool EventLoop::run() {
    if (epoll_ < 0 || wakeFd_ < 0 || monotonicTimer_ < 0 || wallTimer_ < 0) return false;
    runner_ = std::this_thread::get_id();
    epoll_event events[16];
    while (!stopping_) {
        rearm();
        std::vector<Task> tasks;
        {
            std::lock_guard lock(mutex_);
            // Taking the whole batch keeps the lock short and lets tasks post while they run; what
            // they post waits for the next round.
            tasks.swap(ready_);
        }
        if (!tasks.empty()) {
            for (auto& task : tasks) {
                task();
                if (stopping_) break;
            }
            runDueTimers();
            // Goes round again without sleeping, since the tasks may have posted more or changed
            // the earliest timer.
            continue;
        }
        const int count = ::epoll_wait(epoll_, events, 16, -1);
        if (count < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < count && !stopping_; ++i) {
            const std::uint64_t token = events[i].data.u64;
            if (token == wakeToken) drain(wakeFd_);
            else if (token == monotonicToken) drain(monotonicTimer_);
            else if (token == wallToken) drain(wallTimer_); // ECANCELED after a clock change: re-evaluated below
            else if (auto it = sources_.find(token); it != sources_.end()) {
                // The copies keep the state and callback alive through the call. The flag is
                // checked because an earlier callback of this same batch may have cancelled the
                // source, whose removal is still only a posted task.
                auto state = it->second.state;
                auto callback = it->second.callback; // the callback may cancel its own source
                if (!state->cancelled) callback();
            }
        }
        runDueTimers();
    }
    runner_ = std::thread::id{};
    stopping_ = false; // a stop() before run() ends that run at once; the loop may run again
    return true;
}

SourceHandle EventLoop::watchReadable(int fd, std::function<void()> onReadable) {
    return addSource(fd, /*ownsFd=*/false, std::move(onReadable));
}

// Registration is posted, so the fd is watched from the loop's next batch of tasks on, not from
// the return of this call. If the source was cancelled before that, or epoll refuses the fd, an
// owned fd is closed here, as no table entry will do it.
SourceHandle EventLoop::addSource(int fd, bool ownsFd, std::function<void()> callback) {
    SourceHandle handle = SourceHandle::make();
    auto state = handle.state();
    post([this, fd, ownsFd, state, callback = std::move(callback)]() mutable {
        std::lock_guard lock(state->mutex);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = nextToken_;
        if (state->cancelled || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
            if (ownsFd) ::close(fd);
            return;
        }
        const std::uint64_t token = nextToken_++;
        sources_.emplace(token, FdSource{fd, ownsFd, std::move(callback), state});
        // Removal is posted too, so a callback that cancels its own source does not erase the
        // entry while the loop is using it.
        state->removeFromLoop = [this, token] { post([this, token] { removeSource(token); }); };
    });
    return handle;
}

// The fd leaves epoll before it is closed, by the loop if it owns it or by the callback's
// destruction on erase. A token already removed is ignored.
void EventLoop::removeSource(std::uint64_t token) {
    auto it = sources_.find(token);
    if (it == sources_.end()) return;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    if (it->second.ownsFd) ::close(it->second.fd);
    sources_.erase(it);
}

// None when the pidfd cannot be opened, as for a pid that no longer exists. The callback shares
// `self` to reach its own handle, and cancels before `onExit` runs.
std::optional<SourceHandle> EventLoop::watchProcessExit(pid_t pid, std::function<void()> onExit) {
    // glibc 2.36 declares pidfd_open without C linkage; go through the system call.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return std::nullopt;
    auto self = std::make_shared<SourceHandle>();
    *self = addSource(fd, /*ownsFd=*/true, [self, onExit = std::move(onExit)] {
        // Fires once: a pidfd stays readable after the exit.
        const SourceHandle handle = std::exchange(*self, SourceHandle());
        handle.cancel();
        onExit();
    });
    return *self;
}

std::optional<SourceHandle> EventLoop::watchSignals(const std::vector<int>& signals,
                                                    std::function<void(int)> onSignal) {
    return velkaro::watchSignals(*this, signals, std::move(onSignal));
}

// The signals must already be blocked in every thread, or their normal handling may take them
// before the signalfd does. Each wake reads until nothing is left, as several signals can be
// pending at once.
std::optional<SourceHandle> watchSignals(ReadableWatching& watcher, const std::vector<int>& numbers,
                                         std::function<void(int)> onSignal) {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : numbers) sigaddset(&set, signal);
    auto fd = std::make_shared<UniqueFd>(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd->valid()) return std::nullopt;
    // The callback owns the fd: it is closed when the watcher lets go of the callback.
    return watcher.watchReadable(fd->get(), [fd, onSignal = std::move(onSignal)] {
        signalfd_siginfo info{};
        while (::read(fd->get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            onSignal(static_cast<int>(info.ssi_signo));
    });
}

void nameThisThread(std::string_view label) {
    // The longer prefix comes first: "com.velkaro.app.usage" gives "usage", where the shorter one
    // would leave "app.usage".
    for (const std::string_view prefix : {"com.velkaro.app.", "com.velkaro."}) {
        if (!label.starts_with(prefix)) continue;
        label.remove_prefix(prefix.size());
        break;
    }
    // Linux allows 15 characters and a terminating null; a longer name would be refused, not cut.
    const std::string name(label.substr(0, 15));
    (void)::pthread_setname_np(::pthread_self(), name.c_str());
}

ThreadQueue::ThreadQueue(std::string label) : loop_(std::make_shared<EventLoop>(std::move(label))) {
    // The thread holds its own share of the loop, so a detached thread can finish `run()` after
    // the queue is gone.
    thread_ = std::thread([loop = loop_] {
        nameThisThread(loop->label());
        loop->run();
    });
}

ThreadQueue::~ThreadQueue() {
    loop_->stop();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach(); // released by its own task: the thread cannot wait for itself
        return;
    }
    thread_.join();
}

namespace {

// Arms `fd` for a date ten years ahead, to be cancelled by any step of the clock.
void armForClockSteps(int fd) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    itimerspec spec{};
    // 315,360,000 seconds ahead, leap days not counted; the date need only be too far off to be
    // reached.
    spec.it_value.tv_sec = now.tv_sec + 10 * 365 * 24 * 3600;
    ::timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr);
}

} // namespace

UniqueFd ClockChangeSource::openTimer() {
    UniqueFd fd(::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK));
    if (fd.valid()) armForClockSteps(fd.get());
    return fd;
}

// With an invalid timer nothing is watched and `onChange` never runs. The callback holds the bare
// fd number while the object keeps ownership.
ClockChangeSource::ClockChangeSource(ReadableWatching& watcher, UniqueFd timerFd, std::function<void()> onChange,
                                     Read read)
    : fd_(std::move(timerFd)) {
    if (!fd_.valid()) return;
    source_ = watcher.watchReadable(fd_.get(), [fd = fd_.get(), read, onChange = std::move(onChange)] {
        std::uint64_t expirations = 0;
        if (read(fd, &expirations, sizeof expirations) >= 0) return; // the far date: no step
        if (errno != ECANCELED) return;                               // nothing to read yet
        // Set again before `onChange`, so a further step during the handler is caught as well.
        armForClockSteps(fd); // a cancelled timer stays disarmed until set again
        onChange();
    });
}

ClockChangeSource::~ClockChangeSource() {
    source_.cancel();
}

// Blocks for the calling thread, and threads it starts later inherit the mask; call it before
// starting them so that `watchSignals` gets the signals.
void blockSignals(const std::vector<int>& signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : signals) sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

} // namespace velkaro
