#include "VelkaroHelper/SystemSleepFlag.hpp"

#include "Platform/Bus.hpp"
#include "Platform/Clocks.hpp"
#include "Platform/Logind.hpp"
#include "Platform/LogindInhibitors.hpp"
#include "Platform/Text.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velkaro {
namespace {

constexpr const char* lockWhat = "sleep:handle-lid-switch";
constexpr const char* lockWho = "agent zumbrel";
constexpr const char* lockWhy = lidLockWhy;
constexpr const char* lockMode = "block";
constexpr double passSeconds = 0.1;
// How long sd-bus keeps waiting for an Inhibit that was given up. A reply after that is
// no one's and is dropped when read, which closes its fd all the same.
constexpr double givenUpSeconds = 120.0;

double steadySeconds() { return SystemClocks::shared().awakeNow(); }

} // namespace

// One Inhibit call. Once given up, its reply is dropped when it comes, which closes the
// lock's fd.
struct SystemSleepFlag::InhibitCall {
    bool answered = false;
    bool givenUp = false;
    std::optional<bus::Reply> reply; // while not given up
};

SystemSleepFlag::SystemSleepFlag(Logger log, std::string busAddress, TaskQueue* queue, ReadableWatching* watcher,
                                 double waitSeconds)
    : log_(std::move(log)), busAddress_(std::move(busAddress)), queue_(queue), watcher_(watcher),
      waitSeconds_(waitSeconds) {}

SystemSleepFlag::~SystemSleepFlag() {
    givenUp_.clear();
    attachment_.reset();
}

const bus::Connection* SystemSleepFlag::connection() {
    auto* bus = bus::systemBusOfThisThread(busAddress_);
    if (bus && queue_ && watcher_) attachment_ = bus->attach(*queue_, *watcher_); // the same one while attached
    return bus;
}

void SystemSleepFlag::forgetAnswered() {
    std::erase_if(givenUp_, [](const auto& entry) {
        sd_bus* bus = sd_bus_slot_get_bus(entry.second.get());
        return entry.first->answered || !bus || sd_bus_is_open(bus) <= 0; // a closed connection took its fds along
    });
}

bool SystemSleepFlag::lateLockPossible() {
    forgetAnswered();
    return !givenUp_.empty();
}

std::optional<bool> SystemSleepFlag::read() {
    return readWithin(waitSeconds_);
}

std::optional<bool> SystemSleepFlag::readWithin(double seconds) {
    if (!lock_.valid() && !lateLockPossible()) return false;
    if (!(seconds > 0)) return std::nullopt;
    const auto* bus = connection();
    if (!bus) return std::nullopt;
    bus->processPending();
    auto reply = bus->call(logind::manager, "ListInhibitors", seconds);
    // The manager answers in order: a late Inhibit reply sent before this one was read
    // ahead by the call, and is handled (its lock let go) now.
    bus->processPending();
    if (!reply) return std::nullopt;
    const auto locks = readInhibitors(reply->get());
    if (!locks) return std::nullopt;
    const bool listed = std::ranges::any_of(*locks, [](const Inhibitor& lock) {
        return lock.what == lockWhat && lock.who == lockWho && lock.why == lockWhy && lock.mode == lockMode;
    });
    return lock_.valid() && listed;
}

bool SystemSleepFlag::comingOn() {
    return wantedOn_ && (lock_.valid() || lateLockPossible());
}

void SystemSleepFlag::lateReply(bus::Reply reply) {
    if (!reply) return; // refused or failed late: no lock came
    if (!wantedOn_ || lock_.valid()) {
        log_.info("a lid lock that came late is let go");
        return; // its fd closes with the reply
    }
    auto lock = bus::readFd(*reply);
    if (!lock) {
        log_.error("a late Inhibit reply is unreadable: " + bus::describe(lock.error()));
        return;
    }
    lock_ = std::move(*lock);
    log_.info("a lid lock that came late is kept: the flag is still wanted on");
}

bool SystemSleepFlag::set(bool on, bool force) {
    wantedOn_ = on;
    const double deadline = steadySeconds() + waitSeconds_;
    const auto left = [deadline] { return deadline - steadySeconds(); };
    if (!force && readWithin(left()) == on) return on;
    for (int pass = 0; pass < 20 && left() > 0; ++pass) {
        if (pass % 5 == 0) write(on, left());
        std::this_thread::sleep_for(std::chrono::duration<double>(std::clamp(left(), 0.0, passSeconds)));
        if (readWithin(left()) == on) return on;
    }
    log_.error(std::string("SleepDisabled did not become ") + boolText(on));
    return !on;
}

void SystemSleepFlag::write(bool on, double seconds) {
    if (!on) {
        lock_.reset();
        return;
    }
    if (lock_.valid() || !(seconds > 0)) return;
    const auto* bus = connection();
    if (!bus) {
        log_.error("Inhibit failed: no system bus");
        return;
    }
    bus->processPending();
    auto call = std::make_shared<InhibitCall>();
    auto slot = bus->callAsync(
        logind::manager, "Inhibit", givenUpSeconds,
        [this, call](bus::Reply reply) { // runs only while its slot is held, here or in `givenUp_`
            call->answered = true;
            if (call->givenUp) return lateReply(std::move(reply));
            call->reply = std::move(reply);
        },
        [](sd_bus_message* m) { return sd_bus_message_append(m, "ssss", lockWhat, lockWho, lockWhy, lockMode); });
    if (!slot) {
        log_.error("Inhibit failed: " + bus::describe(slot.error()));
        return;
    }
    // Waits for this reply alone; whatever else arrives meanwhile is handled as it comes.
    const double deadline = steadySeconds() + seconds;
    while (!call->answered) {
        const int processed = sd_bus_process(bus->get(), nullptr);
        if (processed < 0) break;
        if (processed > 0) continue;
        const double left = deadline - steadySeconds();
        if (left <= 0) break;
        if (sd_bus_wait(bus->get(), static_cast<std::uint64_t>(left * 1e6) + 1) < 0) break;
    }
    bus->processPending();
    if (!call->answered) {
        // Given up waiting: the manager may still grant the lock.
        call->givenUp = true;
        givenUp_.emplace_back(call, std::move(*slot));
        log_.error("Inhibit failed: no answer in time");
        return;
    }
    auto lock = *call->reply ? bus::readFd(**call->reply) : std::unexpected((*call->reply).error());
    if (!lock) {
        log_.error("Inhibit failed: " + bus::describe(lock.error()));
        return;
    }
    lock_ = std::move(*lock);
}

bool MarkerFile::exists() const {
    struct stat item{};
    return ::lstat(path().c_str(), &item) == 0;
}

bool MarkerFile::write() {
    std::error_code ignored;
    std::filesystem::create_directories(folder_.parent_path(), ignored);
    const bool created = ::mkdir(folder_.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) return false;

    const UniqueFd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return false;
    struct stat status{};
    if (::fstat(folder.get(), &status) != 0 || status.st_uid != ::geteuid()) return false;
    // Widened through the fd only once it is known to be ours; an existing folder is
    // taken as it is, and refused when others than its owner may write to it.
    if (created && ::fchmod(folder.get(), 0755) != 0) return false;
    if (!created && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;

    const UniqueFd file(::openat(folder.get(), "sleep-flag-set", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.valid()) return false;
    return ::fchmod(file.get(), 0644) == 0;
}

void MarkerFile::remove() {
    ::unlink(path().c_str());
    ::rmdir(folder_.c_str());
}

} // namespace velkaro
