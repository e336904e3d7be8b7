#include "App/PowerKeeper.hpp"

#include "Detection/PowerAssertions.hpp"
#include "Platform/LogindInhibitors.hpp"
#include "Platform/Clocks.hpp"
#include "Platform/Log.hpp"

#include <unistd.h>

#include <algorithm>
#include <iterator>

namespace velkaro {
namespace {

const Logger& logger() {
    static const Logger log("PowerKeeper");
    return log;
}

// The logind lock behind each assertion type, in the order they are taken.
struct AssertionType {
    const char* name;
    const char* what;
};
constexpr AssertionType assertionTypes[] = {
    {"idle", "idle"},
    {"sleep", "sleep"},
};

const char* whatOf(const char* type) {
    for (const auto& candidate : assertionTypes)
        if (std::string_view(candidate.name) == type) return candidate.what;
    return "sleep";
}

} // namespace

PowerKeeper::PowerKeeper(std::string busAddress, double lapseSeconds)
    : busAddress_(std::move(busAddress)), lapseSeconds_(lapseSeconds) {}

PowerKeeper::~PowerKeeper() {
    std::lock_guard lock(shared_->mutex);
    for (auto& held : shared_->locks)
        if (held.fd >= 0) ::close(std::exchange(held.fd, -1));
    shared_->locks.clear();
}

bool PowerKeeper::held() const {
    std::lock_guard lock(shared_->mutex);
    return !shared_->locks.empty();
}

std::expected<UniqueFd, bus::Error> PowerKeeper::inhibit(const char* type, const std::string& reason) const {
    const LockRequest request{.what = whatOf(type),
                              .who = std::string(SystemPowerAssertions::ownWho),
                              .why = reason,
                              .mode = "block"};
    return takeLogindLock(busAddress_, request, /*timeoutSeconds=*/5.0);
}

void PowerKeeper::hold(const std::string& reason) {
    if (held() && extend(reason)) return;
    dropAssertions();
    std::vector<Lock> taken;
    for (std::size_t i = 0; i < std::size(assertionTypes); ++i) {
        const auto& type = assertionTypes[i];
        auto fd = inhibit(type.name, reason);
        if (!fd) {
            // Said once while it keeps failing the same way (no logind: at every sample).
            std::string text = std::string("Inhibit(") + type.name + ") failed: " + bus::describe(fd.error());
            if (lastFailures_[i] != text) logger().error(text);
            lastFailures_[i] = std::move(text);
            continue;
        }
        lastFailures_[i].reset();
        taken.push_back(Lock{type.name, fd->release()});
    }
    reason_ = reason;
    if (taken.empty()) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->locks = std::move(taken);
        shared_->deadline = SystemClocks::shared().awakeNow() + lapseSeconds_;
    }
    armWatchdog();
    logger().info("took the idle and sleep locks: " + reason);
}

bool PowerKeeper::extend(const std::string& reason) {
    {
        std::lock_guard lock(shared_->mutex);
        const bool lapsed = std::any_of(shared_->locks.begin(), shared_->locks.end(),
                                        [](const Lock& held) { return held.fd < 0; });
        if (lapsed) return false;
        shared_->deadline = SystemClocks::shared().awakeNow() + lapseSeconds_;
    }
    if (reason != reason_) (void)rename(reason); // a failed rename keeps the old locks and their name
    reason_ = reason;
    return true;
}

bool PowerKeeper::rename(const std::string& reason) {
    std::vector<const char*> types;
    {
        std::lock_guard lock(shared_->mutex);
        for (const auto& held : shared_->locks) types.push_back(held.type);
    }
    std::vector<UniqueFd> fresh;
    for (const char* type : types) {
        auto fd = inhibit(type, reason);
        if (!fd) return false; // the new locks taken so far close as `fresh` goes
        fresh.push_back(std::move(*fd));
    }
    std::lock_guard lock(shared_->mutex);
    for (std::size_t i = 0; i < shared_->locks.size() && i < fresh.size(); ++i) {
        Lock& held = shared_->locks[i];
        if (held.fd >= 0) ::close(held.fd);
        held.fd = fresh[i].release();
    }
    return true;
}

void PowerKeeper::dropAssertions() {
    std::lock_guard lock(shared_->mutex);
    for (auto& held : shared_->locks)
        if (held.fd >= 0) ::close(std::exchange(held.fd, -1));
    shared_->locks.clear();
}

void PowerKeeper::release() {
    if (!held()) return;
    dropAssertions();
    logger().info("released the idle and sleep locks");
}

void PowerKeeper::armWatchdog() {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->checkPending) return;
        shared_->checkPending = true;
    }
    watchdog_.post([weak = std::weak_ptr<Shared>(shared_), &queue = watchdog_] { check(weak, queue); });
}

void PowerKeeper::check(const std::weak_ptr<Shared>& weak, TaskQueue& queue) {
    auto shared = weak.lock();
    if (!shared) return;
    std::lock_guard lock(shared->mutex);
    if (shared->locks.empty()) { // released: nothing to watch until the next hold
        shared->checkPending = false;
        return;
    }
    const double now = SystemClocks::shared().awakeNow();
    if (now < shared->deadline) { // renewed meanwhile: look again at the new deadline
        queue.postAfter(shared->deadline - now, [weak, &queue] { check(weak, queue); });
        return;
    }
    for (auto& held : shared->locks)
        if (held.fd >= 0) ::close(std::exchange(held.fd, -1)); // still listed, no longer held
    shared->checkPending = false;
}

} // namespace velkaro
