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
constexpr double readSeconds = 2.0; // a read on its own
constexpr double setSeconds = 2.0;  // everything one set does
constexpr double passSeconds = 0.1;

double steadySeconds() { return SystemClocks::shared().awakeNow(); }

} // namespace

SystemSleepFlag::SystemSleepFlag(Logger log, std::string busAddress)
    : log_(std::move(log)), busAddress_(std::move(busAddress)) {}

std::optional<bool> SystemSleepFlag::read() {
    return readWithin(readSeconds);
}

std::optional<bool> SystemSleepFlag::readWithin(double seconds) {
    if (!lock_.valid() && !lateLockPossible_) return false;
    if (!(seconds > 0)) return std::nullopt;
    const auto* bus = bus::systemBusOfThisThread(busAddress_);
    if (!bus) return std::nullopt;
    bus->processPending();
    auto reply = bus->call(logind::manager, "ListInhibitors", seconds);
    // The manager answers in order: a late Inhibit reply came before this one, was read
    // ahead by the call, and goes now.
    bus->processPending();
    if (!reply) return std::nullopt;
    lateLockPossible_ = false;
    const auto locks = readInhibitors(reply->get());
    if (!locks) return std::nullopt;
    const bool listed = std::ranges::any_of(*locks, [](const Inhibitor& lock) {
        return lock.what == lockWhat && lock.who == lockWho && lock.why == lockWhy && lock.mode == lockMode;
    });
    return lock_.valid() && listed;
}

bool SystemSleepFlag::set(bool on, bool force) {
    const double deadline = steadySeconds() + setSeconds;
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
    const LockRequest request{.what = lockWhat, .who = lockWho, .why = lockWhy, .mode = lockMode};
    if (const auto* bus = bus::systemBusOfThisThread(busAddress_)) bus->processPending();
    auto lock = takeLogindLock(busAddress_, request, seconds);
    if (const auto* bus = bus::systemBusOfThisThread(busAddress_)) bus->processPending();
    if (!lock) {
        // Given up waiting: the manager may still grant the lock.
        if (lock.error().errorNumber == ETIMEDOUT) lateLockPossible_ = true;
        log_.error("Inhibit failed: " + bus::describe(lock.error()));
        return;
    }
    lateLockPossible_ = false;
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
