#include "App/PowerKeeper.hpp"

#include "Detection/PowerAssertions.hpp"
#include "Platform/LogindInhibitors.hpp"
#include "Platform/Clocks.hpp"
#include "Platform/Log.hpp"

#include <unistd.h>

#include <cerrno>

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

PowerKeeper::PowerKeeper(TaskQueue& queue, ReadableWatching& watcher, std::string busAddress, double lapseSeconds)
    : queue_(queue), watcher_(watcher), busAddress_(std::move(busAddress)), lapseSeconds_(lapseSeconds) {}

PowerKeeper::~PowerKeeper() {
    round_.reset(); // gives the requests up: no answer reaches this object any more
    std::lock_guard lock(shared_->mutex);
    for (auto& held : shared_->locks)
        if (held.fd >= 0) ::close(std::exchange(held.fd, -1));
    shared_->locks.clear();
}

bool PowerKeeper::held() const {
    std::lock_guard lock(shared_->mutex);
    return !shared_->locks.empty();
}

bool PowerKeeper::renew() {
    std::lock_guard lock(shared_->mutex);
    if (std::any_of(shared_->locks.begin(), shared_->locks.end(), [](const Lock& held) { return held.fd < 0; }))
        return false;
    if (!shared_->locks.empty()) shared_->deadline = SystemClocks::shared().awakeNow() + lapseSeconds_;
    return true;
}

void PowerKeeper::hold(const std::string& reason) {
    wanted_ = reason;
    if (!renew()) dropAssertions(); // the watchdog let them go: new ones are taken
    advance();
}

void PowerKeeper::advance() {
    if (round_ || !wanted_) return; // the round in flight looks again when it ends
    std::vector<const char*> held;
    {
        std::lock_guard lock(shared_->mutex);
        for (const auto& taken : shared_->locks)
            held.push_back(taken.type);
    }
    if (held.empty()) {
        std::vector<const char*> all;
        for (const auto& type : assertionTypes)
            all.push_back(type.name);
        ask(*wanted_, /*renaming=*/false, std::move(all));
    } else if (*wanted_ != reason_) {
        ask(*wanted_, /*renaming=*/true, std::move(held));
    }
}

void PowerKeeper::ask(std::string reason, bool renaming, std::vector<const char*> types) {
    auto round = std::make_unique<Round>();
    round->reason = std::move(reason);
    round->renaming = renaming;
    round->types = std::move(types);
    round->answers.resize(round->types.size());
    round->unanswered = round->types.size();
    round_ = std::move(round);

    auto* connection = bus::systemBusOfThisThread(busAddress_);
    if (connection) attached_ = connection->attach(queue_, watcher_);
    for (std::size_t i = 0; i < round_->types.size(); ++i) {
        const LockRequest request{.what = whatOf(round_->types[i]),
                                  .who = std::string(SystemPowerAssertions::ownWho),
                                  .why = round_->reason,
                                  .mode = "block"};
        auto asked = connection && attached_
                         ? askLogindLock(*connection, request, answerSeconds,
                                         [this, i](std::expected<UniqueFd, bus::Error> answer) {
                                             answered(i, std::move(answer));
                                         })
                         : std::expected<bus::Slot, bus::Error>(std::unexpected(
                               bus::Error{.name = {}, .message = "no system bus", .errorNumber = ENOTCONN}));
        if (asked) {
            round_->requests.push_back(std::move(*asked));
        } else {
            round_->answers[i] = std::unexpected(asked.error());
            --round_->unanswered;
        }
    }
    if (round_->unanswered == 0) finishRound(); // no request went out
}

void PowerKeeper::answered(std::size_t index, std::expected<UniqueFd, bus::Error> answer) {
    if (!round_ || index >= round_->answers.size()) return;
    round_->answers[index] = std::move(answer);
    if (--round_->unanswered == 0) finishRound();
}

void PowerKeeper::finishRound() {
    const auto round = std::move(round_); // its requests go once this returns: all are answered
    auto& answers = round->answers;
    if (round->renaming) {
        // Every new lock taken, and the old ones still held as they were: the new ones take
        // their places and the old ones close. Otherwise the new ones close as `round` goes,
        // and the held locks keep their old name until they are taken again.
        const bool complete = std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a && *a; });
        std::lock_guard lock(shared_->mutex);
        const bool intact = shared_->locks.size() == answers.size() &&
                            std::none_of(shared_->locks.begin(), shared_->locks.end(),
                                         [](const Lock& held) { return held.fd < 0; });
        if (complete && intact) {
            for (std::size_t i = 0; i < answers.size(); ++i)
                ::close(std::exchange(shared_->locks[i].fd, (*answers[i])->release()));
        }
    } else {
        std::vector<Lock> taken;
        std::optional<std::string> refusal; // the first answer without a lock
        for (std::size_t i = 0; i < answers.size(); ++i) {
            auto& answer = *answers[i];
            const auto type = std::find_if(std::begin(assertionTypes), std::end(assertionTypes),
                                           [&](const AssertionType& t) { return std::string_view(t.name) == round->types[i]; });
            const auto slot = static_cast<std::size_t>(type - std::begin(assertionTypes));
            if (!answer) {
                // Said once while it keeps failing the same way (no logind: at every sample).
                std::string text =
                    std::string("Inhibit(") + round->types[i] + ") failed: " + bus::describe(answer.error());
                if (lastFailures_[slot] != text) logger().error(text);
                lastFailures_[slot] = std::move(text);
                if (!refusal) refusal = failureText(answer.error());
                continue;
            }
            lastFailures_[slot].reset();
            taken.push_back(Lock{round->types[i], answer->release()});
        }
        if (!taken.empty()) {
            {
                std::lock_guard lock(shared_->mutex);
                shared_->locks = std::move(taken);
                shared_->deadline = SystemClocks::shared().awakeNow() + lapseSeconds_;
            }
            armWatchdog();
            logger().info("took the idle and sleep locks: " + round->reason);
            setFailure(std::nullopt);
        } else if (wanted_) {
            setFailure(std::move(refusal));
        }
    }
    // A failed rename is not tried again for the same reason: it keeps the old name.
    reason_ = round->reason;
    // The reason changed while the round was out: one more round for it.
    if (wanted_ && *wanted_ != round->reason) advance();
}

void PowerKeeper::dropAssertions() {
    std::lock_guard lock(shared_->mutex);
    for (auto& held : shared_->locks)
        if (held.fd >= 0) ::close(std::exchange(held.fd, -1));
    shared_->locks.clear();
}

void PowerKeeper::release() {
    wanted_.reset();
    round_.reset(); // a lock still granted to it closes as its answer is dropped
    setFailure(std::nullopt);
    if (!held()) return;
    dropAssertions();
    logger().info("released the idle and sleep locks");
}

void PowerKeeper::setFailure(std::optional<std::string> failure) {
    if (failure == failure_) return;
    failure_ = std::move(failure);
    if (onFailureChange_) onFailureChange_();
}

std::string PowerKeeper::failureText(const bus::Error& error) {
    // A local failure that is no time-out: nothing was sent, the bus is not there.
    if (error.name.empty() && error.errorNumber != ETIMEDOUT) return "the system bus cannot be reached";
    if (error.name.empty() || error.name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        error.name == "org.freedesktop.DBus.Error.NameHasNoOwner" || error.name == "org.freedesktop.DBus.Error.NoReply" ||
        error.name == "org.freedesktop.DBus.Error.TimedOut")
        return "logind does not answer on the system bus";
    std::string message = error.message;
    while (!message.empty() && (message.back() == '.' || message.back() == ' ')) message.pop_back();
    if (message.empty()) return "logind refused the lock";
    return "logind refused the lock (" + message + ")";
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
