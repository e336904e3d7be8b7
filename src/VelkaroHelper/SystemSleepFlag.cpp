#include "VelkaroHelper/SystemSleepFlag.hpp"

#include "Platform/Bus.hpp"
#include "Platform/Logind.hpp"
#include "Platform/LogindInhibitors.hpp"
#include "Platform/Text.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velkaro {
namespace {

constexpr const char* lockWhat = "sleep:handle-lid-switch";
constexpr const char* lockWho = "agent zumbrel";
constexpr const char* lockWhy = "SleepDisabled";
constexpr const char* lockMode = "block";
constexpr double busTimeout = 2.0; // seconds

} // namespace

SystemSleepFlag::SystemSleepFlag(Logger log, std::string busAddress)
    : log_(std::move(log)), busAddress_(std::move(busAddress)) {}

std::optional<bool> SystemSleepFlag::read() {
    const auto* bus = bus::systemBusOfThisThread(busAddress_);
    if (!bus) return std::nullopt;
    auto reply = bus->call(logind::manager, "ListInhibitors", busTimeout);
    if (!reply) return std::nullopt;
    const auto locks = readInhibitors(reply->get());
    if (!locks) return std::nullopt;
    const bool listed = std::ranges::any_of(*locks, [](const Inhibitor& lock) {
        return lock.what == lockWhat && lock.who == lockWho && lock.why == lockWhy && lock.mode == lockMode;
    });
    return lock_.valid() && listed;
}

bool SystemSleepFlag::set(bool on, bool force) {
    if (!force && read() == on) return on;
    for (int pass = 0; pass < 20; ++pass) {
        if (pass % 5 == 0) write(on);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (read() == on) return on;
    }
    log_.error(std::string("SleepDisabled did not become ") + boolText(on));
    return !on;
}

void SystemSleepFlag::write(bool on) {
    if (!on) {
        lock_.reset();
        return;
    }
    if (lock_.valid()) return;
    const LockRequest request{.what = lockWhat, .who = lockWho, .why = lockWhy, .mode = lockMode};
    auto lock = takeLogindLock(busAddress_, request, busTimeout);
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
    if (::mkdir(folder_.c_str(), 0755) == 0)
        ::chmod(folder_.c_str(), 0755); // not narrowed by the umask
    else if (errno != EEXIST)
        return false;

    const UniqueFd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return false;
    struct stat status{};
    if (::fstat(folder.get(), &status) != 0) return false;
    if (status.st_uid != ::geteuid() || (status.st_mode & S_IWOTH) != 0) return false;

    const UniqueFd file(::openat(folder.get(), "sleep-flag-set", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.valid()) return false;
    return ::fchmod(file.get(), 0644) == 0;
}

void MarkerFile::remove() {
    ::unlink(path().c_str());
    ::rmdir(folder_.c_str());
}

} // namespace velkaro
