/*
 * Carries the wish to keep the machine from sleeping to a helper through asynchronous calls, and
 * registers the helper again when it stops answering. The wish is `wanted_`: `send` takes it to
 * the helper, and heartbeats, lost connections and repairs lead back to `send`. The coroutines
 * share the flags `sending_` and `repairing_`, which must be tested and set without a wait in
 * between, or two of them would overlap. Each answer changes `health_`, `notAuthorized_` or the
 * silence fields, and `refreshHealth` derives the published values from these. Objects come from
 * `make`, which connects the handlers once a shared pointer exists.
 */
#include "Power/SleepFlagController.hpp"

#include "Platform/Text.hpp"

#include <chrono>
#include <semaphore>

namespace velkaro {

namespace {

constexpr double heartbeatSeconds = 15.0;
// Two heartbeat periods: once the last sample is older than this, the heartbeats are held back.
constexpr double staleSampleSeconds = 30.0;
// How long trouble must last before an enabled helper is shown as not responding, unless a repair
// has already failed.
constexpr double troubleSeconds = 20.0;
constexpr double lossResendSeconds = 15.0;
constexpr double offWithTheHelperOffSeconds = 15.0;
constexpr double slowRetrySeconds = 60.0;
constexpr double statusPollSeconds = 0.25;
// 40 polls of 0.25 seconds let `pollStatusWhile` wait about 10 seconds at most.
constexpr int statusPolls = 40;
// The waits between registration attempts after transient errors: four waits, 7.5 seconds
// together, hence at most five attempts.
constexpr double registrationWaits[] = {0.5, 1.0, 2.0, 4.0};

bool registeredOrWaiting(HelperStatus status) {
    return status == HelperStatus::requiresApproval || status == HelperStatus::enabled;
}
bool notYetRegistered(HelperStatus status) { return !registeredOrWaiting(status); }

} // namespace

// The order of the tests decides: a repair under way hides every status, and for an enabled helper
// a refusal of this user outranks missing answers.
HelperSetup helperSetup(const SetupFacts& facts) {
    if (facts.repairing) return HelperSetup::repairing;
    switch (facts.status) {
    case HelperStatus::requiresApproval:
        return HelperSetup::requiresApproval;
    case HelperStatus::enabled:
        if (facts.notAuthorized) return HelperSetup::notAuthorized;
        return facts.notResponding ? HelperSetup::notResponding : HelperSetup::ready;
    case HelperStatus::notRegistered:
    case HelperStatus::notFound:
        break;
    }
    // After a repair lost the registration, the state stays `notResponding` while slow retries are
    // left: with 1 left it is `notResponding`, with 0 it is `lost`.
    if (facts.lostByRepair) return facts.slowRetriesLeft > 0 ? HelperSetup::notResponding : HelperSetup::lost;
    return facts.helperWasSetUp ? HelperSetup::lost : HelperSetup::notSetUp;
}

// The result depends on the time, so `refreshHealth` must run again for it to turn true. With
// trouble since 100, it is false at 119 and true at 120.
bool helperNotResponding(HelperStatus status, const HelperHealth& health, double now) {
    if (status != HelperStatus::enabled) return false;
    return health.repairFailed || (health.troubleSince && now - *health.troubleSince >= troubleSeconds);
}

std::string describe(SleepFlagError error) {
    switch (error) {
    case SleepFlagError::requiresApproval:
        return "The helper of agent zumbrel was turned off on this computer.";
    case SleepFlagError::flagNotCleared:
        return "agent zumbrel could not let your computer sleep again, so the helper was not removed. Try again.";
    }
    return {};
}

std::string HelperActionError::description() const {
    // `std::visit` needs one overload for each type `reason` can hold; a new error type without
    // one does not compile.
    struct Visitor {
        std::string operator()(SleepFlagError error) const { return describe(error); }
        std::string operator()(const ServiceError& error) const { return error.description; }
        std::string operator()(const HelperCallError& error) const { return error.description(); }
    };
    return std::visit(Visitor{}, reason);
}

// The handlers are set here and not in the constructor because they need a weak pointer, which
// exists only once a shared pointer owns the controller. Being weak, they do not keep it alive.
std::shared_ptr<SleepFlagController> SleepFlagController::make(Parts parts, MainQueue& queue,
                                                               std::function<double()> now,
                                                               std::function<bool()> executableReplaced) {
    std::shared_ptr<SleepFlagController> controller(
        new SleepFlagController(std::move(parts), queue, std::move(now), std::move(executableReplaced)));
    std::weak_ptr<SleepFlagController> weak = controller;
    controller->refreshStatus();
    // The handler only posts, so the controller's state is touched in the queue's turn, whatever
    // thread reports the loss. The pointer is locked there, since the controller may be gone by
    // then.
    controller->helper_->setLostHandler([weak, &queue] {
        queue.post([weak] {
            if (auto self = weak.lock()) self->connectionLost().start();
        });
    });
    // This handler works at once, without a post, so the service has to call it where the
    // controller's other code runs.
    controller->service_->setStatusChanged([weak] {
        if (auto self = weak.lock()) self->refreshStatus();
    });
    return controller;
}

// Members are initialised in the order of their declaration, so `service_` must be declared before
// `helperStatus_`, which reads the status through it.
SleepFlagController::SleepFlagController(Parts parts, MainQueue& queue, std::function<double()> now,
                                         std::function<bool()> executableReplaced)
    : service_(std::move(parts.service)), helper_(std::move(parts.helper)), sudoers_(std::move(parts.sudoers)),
      defaults_(*parts.defaults), queue_(queue), now_(std::move(now)),
      executableReplacedTest_(std::move(executableReplaced)),
      helperStatus_(service_->status()) {
    // Construction counts as a sample; otherwise the first heartbeats could be held back as stale
    // before any sample has come.
    lastSampleAt_ = now_();
}

// Coroutines that hold `self` keep the controller alive, so none of them is under way here. The
// heartbeat loop sleeps with just a weak pointer and has to be cancelled.
SleepFlagController::~SleepFlagController() {
    helper_->setLostHandler(nullptr);
    service_->setStatusChanged(nullptr);
    stopHeartbeat();
}

// --- Sending --------------------------------------------------------------------------

Completion<HelperResult<bool>> SleepFlagController::helperSet(bool on) {
    // The lambda copies the `helper_` pointer instead of capturing `this`, so making the call does
    // not reach back into the controller.
    return Completion<HelperResult<bool>>(queue_, [helper = helper_, on](auto done) {
        helper->setSleepDisabled(on, std::move(done));
    });
}

Completion<HelperResult<SleepFlagProtocol::HelperState>> SleepFlagController::helperStatusCall() {
    return Completion<HelperResult<SleepFlagProtocol::HelperState>>(
        queue_, [helper = helper_](auto done) { helper->status(std::move(done)); });
}

Completion<HelperResult<bool>> SleepFlagController::heartbeatCall() {
    return Completion<HelperResult<bool>>(queue_, [helper = helper_](auto done) { helper->heartbeat(std::move(done)); });
}

Completion<HelperResult<void>> SleepFlagController::retireCall() {
    return Completion<HelperResult<void>>(queue_, [helper = helper_](auto done) { helper->retire(std::move(done)); });
}

// Returns the last known flag, which need not be the outcome of this wish: if another `send` or a
// repair is running, `send` returns at once and the old value comes back.
Task<bool> SleepFlagController::setSleepDisabled(bool on) {
    auto self = shared_from_this();
    // Worked out before `wanted_` is overwritten, because a retry is the same wish repeated after
    // a failure.
    Reason reason = lastSetFailed_ && on == wanted_ ? Reason::retry : Reason::decision;
    wanted_ = on;
    if (on) {
        startHeartbeat();
    } else {
        stopHeartbeat();
        silenceEnded();
    }
    co_await send(reason);
    co_return sleepDisabled_.value();
}

// One loop runs at a time and follows the wish. If "on" is sent and the wish turns off during the
// wait, the answer finds `value` true and `wanted_` false, and the next round sends "off".
Task<void> SleepFlagController::send(Reason reason) {
    auto self = shared_from_this();
    if (sending_ || repairing_) co_return; // the running loop picks up the new wish
    sending_ = true;
    refreshStatus();
    // Each run of the loop may resend once after a lost connection without counting a failure; a
    // second loss is treated like any other error.
    bool mayRetryAfterLoss = true;
    bool enabled = helperStatus_.value() == HelperStatus::enabled;
    while (enabled) {
        if (repairing_) break;
        // The value is kept for comparison because `wanted_` can change during the wait.
        // `sendAgain_` is cleared before the call, so a request made while waiting is not lost.
        bool value = wanted_;
        sendAgain_ = false;
        logSend(value, reason);
        HelperResult<bool> answer = co_await helperSet(value);
        if (answer) {
            noteServed();
            change(sleepDisabled_, *answer);
            lastSetFailed_ = false;
            flagUnconfirmed_ = false;
            double now = now_();
            health_.failures = 0;
            health_.repairFailed = false;
            // The call succeeded, so the failures are cleared, but the start of the trouble is
            // kept from the first such answer. A helper that keeps answering "off" to "on" thus
            // counts as not responding after 20 seconds.
            if (value && !*answer) {
                if (!health_.troubleSince) health_.troubleSince = now; // an "on" that stayed off
            } else {
                health_.troubleSince.reset();
            }
            // Ends the loop when the answer belongs to the current wish and the helper was not
            // exchanged during the wait.
            if (value == wanted_ && !sendAgain_) break;
            reason = value == wanted_ ? Reason::repair : Reason::decision;
        } else {
            const HelperCallError& error = answer.error();
            if (refusedThisUser(error)) { // final: nothing to retry or repair
                lastSetFailed_ = false;
                break;
            }
            if (askAgainLater(error)) { // nothing to repair: the next heartbeat asks again
                // An "on" without an answer may have taken effect all the same. The mark makes
                // `stopWanting` and `clearForQuit` treat an "off" as owed even while
                // `sleepDisabled_` reads false.
                if (value) flagUnconfirmed_ = true;
                lastSetFailed_ = true;
                break;
            }
            log_.error("helper call failed: " + error.description());
            if (value) flagUnconfirmed_ = true;
            // Asked before the loss is handled, so that a replaced executable is noticed even if
            // the resend then succeeds.
            const bool replaced = noticeReplacedExecutable();
            if (mayRetryAfterLoss && HelperCall::isConnectionLoss(error)) {
                // The connection may be gone because the helper was turned off; then there is
                // nobody to resend to, and the loop ends without a failure.
                refreshStatus();
                if (helperStatus_.value() != HelperStatus::enabled) {
                    lastSetFailed_ = false;
                    break;
                }
                mayRetryAfterLoss = false;
                reason = Reason::retry;
                continue;
            }
            lastSetFailed_ = true;
            health_.failures += 1;
            if (!health_.troubleSince) health_.troubleSince = now_();
            bool repaired = false;
            // A rejected peer is repaired at the first failure, other errors from the second. For
            // example, a failed `send` leaves `failures` at 1; the `send` after the next failed
            // heartbeat makes it 2 and starts the repair. `repairTried` prevents a further one.
            if (!health_.repairTried && !replaced &&
                (error.kind == HelperCallError::Kind::peerRejected || health_.failures >= 2)) {
                health_.repairTried = true;
                repaired = co_await repair();
            }
            // After a successful repair the same value is sent again, although the wish has not
            // changed, because the failed call left it unanswered.
            if (repaired) {
                reason = Reason::repair;
            } else {
                if (value == wanted_ && !sendAgain_) break;
                reason = value == wanted_ ? Reason::repair : Reason::decision;
            }
        }
        // The wait or the repair may have changed the status, and the loop must not go on with a
        // helper that is no longer enabled.
        refreshStatus();
        enabled = helperStatus_.value() == HelperStatus::enabled;
    }
    if (!enabled) lastSetFailed_ = false;
    // The loop is left by `break` and not by `co_return`, so that this line is reached; with
    // `sending_` left set, every later `send` would return at once.
    sending_ = false;
    refreshHealth();
}

void SleepFlagController::logSend(bool value, Reason reason) const {
    // Indexed by the number of the enumerator, so the order must follow the declaration of
    // `Reason`, and a new reason needs an entry.
    static constexpr const char* reasons[] = {"decision", "retry",  "heartbeat", "connection lost", "repair",
                                              "the helper is replaced", "the helper is removed", "quit"};
    log_.info(std::string("sending SleepDisabled ") + boolText(value) +
              " to the helper: " + reasons[static_cast<int>(reason)]);
}

void SleepFlagController::startHeartbeat() {
    // A repeated "on" keeps the running loop, so it neither restarts the 15 seconds nor adds a
    // second loop.
    if (heartbeat_) return;
    heartbeat_ = std::make_shared<Cancellation>();
    heartbeatLoop(weak_from_this(), queue_, heartbeat_).start();
}

void SleepFlagController::stopHeartbeat() {
    // The member is emptied before the cancellation, so a later start makes a new loop with a
    // `Cancellation` of its own.
    if (auto heartbeat = std::exchange(heartbeat_, nullptr)) heartbeat->cancel();
}

// Holds a weak pointer while it sleeps and a shared one just for the round after it, so the loop
// does not keep an unused controller alive for another period.
Task<void> SleepFlagController::heartbeatLoop(std::weak_ptr<SleepFlagController> weak, MainQueue& queue,
                                              std::shared_ptr<Cancellation> cancellation) {
    for (;;) {
        Sleep wait(queue, heartbeatSeconds, cancellation);
        co_await wait;
        // Each loop looks at its own cancellation. After a quick off and on, the old loop ends
        // here and does not send beside the new one.
        if (cancellation->cancelled()) co_return;
        auto self = weak.lock();
        if (!self) co_return; // nobody is left to send for
        bool stale = self->now_() - self->lastSampleAt_ > staleSampleSeconds;
        // The message is logged when the state changes, not in each round. When samples return,
        // the flag flips back and the heartbeat goes out in the same round.
        if (stale != self->heartbeatsHeldBack_) {
            self->heartbeatsHeldBack_ = stale;
            if (stale) {
                if (self->wanted_)
                    self->log_.error("no sample for " + std::to_string(static_cast<long>(staleSampleSeconds)) +
                                     " seconds: the heartbeats stop until the next one");
                continue;
            }
        } else if (stale) {
            continue;
        }
        co_await self->sendHeartbeat();
    }
}

// An answer of true confirms the flag. An answer of false or an ordinary error leads to a full
// `send`, which sets the flag again, counts failures and may repair.
Task<void> SleepFlagController::sendHeartbeat() {
    auto self = shared_from_this();
    if (!wanted_ || sending_ || repairing_ || notAuthorized_) co_return;
    HelperResult<bool> answer = co_await heartbeatCall();
    if (answer) noteServed();
    if (answer && *answer) {
        // The wish may have ended during the wait, and a late "true" must not then be published
        // over the result of the "off".
        if (!wanted_) co_return;
        change(sleepDisabled_, true);
        flagUnconfirmed_ = false;
        health_.failures = 0;
        health_.repairFailed = false;
        health_.troubleSince.reset();
        refreshHealth();
        co_return;
    }
    // Both tests also record what they find, so nothing is left to do here; a `send` would just
    // meet the same helper again too soon.
    if (!answer && (refusedThisUser(answer.error()) || askAgainLater(answer.error()))) co_return;
    if (!answer) log_.error("heartbeat failed: " + answer.error().description());
    if (wanted_) co_await send(Reason::heartbeat);
}

// Covers just the case of a helper that is not enabled, which `send` does not reach. True means
// that an "off" was started, not that it was answered. With an enabled helper it returns false and
// sends nothing.
bool SleepFlagController::stopWanting() {
    wanted_ = false;
    stopHeartbeat();
    silenceEnded();
    // Asked after `wanted_` is cleared, because no "off" is owed while the wish stands.
    if (!offIsOwedWithTheHelperOff()) return false;
    sendOffWithTheHelperOff().start();
    return true;
}

// An "off" is owed while the flag is known or suspected to be on. After a try at 100 the next one
// is allowed from 115.
bool SleepFlagController::offIsOwedWithTheHelperOff() const {
    return !wanted_ && helperStatus_.value() != HelperStatus::enabled && (sleepDisabled_.value() || flagUnconfirmed_) &&
           !sending_ && !repairing_ && now_() - lastOffWithTheHelperOff_ >= offWithTheHelperOffSeconds;
}

Task<void> SleepFlagController::sendOffWithTheHelperOff() {
    auto self = shared_from_this();
    if (!offIsOwedWithTheHelperOff()) co_return;
    // Noted before the wait, so that a second call during it is held off. Without an answer the
    // flag fields stay as they are, and a later `stopWanting` can try again.
    lastOffWithTheHelperOff_ = now_();
    logSend(false, Reason::decision);
    HelperResult<bool> answer = co_await helperSet(false);
    if (answer) {
        change(sleepDisabled_, *answer);
        flagUnconfirmed_ = false;
    } else if (!refusedThisUser(answer.error())) {
        log_.error("no answer from a helper that is not enabled: " + answer.error().description());
    }
    refreshHealth();
}

// Blocks the calling thread for at most the given time and goes out even while a `send` waits for
// its answer. The answer ends the wait but is not recorded, so `sleepDisabled_` keeps its old
// value.
void SleepFlagController::clearForQuit(double timeoutSeconds) {
    // Must be read before `wanted_` is cleared, since an "on" may be wished but not yet confirmed.
    bool owed = wanted_ || sleepDisabled_.value() || flagUnconfirmed_;
    wanted_ = false;
    stopHeartbeat();
    silenceEnded();
    if (!owed || helperStatus_.value() != HelperStatus::enabled) return;
    logSend(false, Reason::quit);
    // The answer comes on the client's thread, so the wait needs no loop; the semaphore
    // outlives a wait that ends first.
    auto answered = std::make_shared<std::binary_semaphore>(0);
    // A failed call releases the semaphore too, so an error does not use up the whole timeout.
    helper_->setSleepDisabled(false, [answered](const HelperResult<bool>&) { answered->release(); });
    (void)answered->try_acquire_for(std::chrono::duration<double>(timeoutSeconds));
}

// --- Status and set-up -----------------------------------------------------------------

void SleepFlagController::refreshStatus() {
    // Coroutines call this again after a wait, because the status they read before it may be out
    // of date.
    HelperStatus status = service_->status();
    change(helperStatus_, status);
    // A helper that awaits approval or is enabled is registered again, so the slow retries have no
    // more reason to run.
    if (status == HelperStatus::requiresApproval) lostByRepair_ = false;
    if (status == HelperStatus::enabled) {
        lostByRepair_ = false;
        // The stored key lets `helperSetup` tell a helper that was lost from one that was not set
        // up. It is written once, not at every refresh.
        if (!defaults_.boolean(helperWasSetUpKey).value_or(false)) defaults_.setBool(helperWasSetUpKey, true);
    }
    change(needsSudoersCleanup_, sudoers_->entryExists());
    refreshHealth();
}

void SleepFlagController::refreshHealth() {
    // Trouble counts only against an enabled helper. `repairTried` is kept, so a change of status
    // alone does not permit another automatic repair.
    if (helperStatus_.value() != HelperStatus::enabled) {
        health_.troubleSince.reset();
        health_.failures = 0;
        health_.repairFailed = false;
    }
    // Comes before `setup_` below, which is worked out from the value published here.
    change(notResponding_, helperNotResponding(helperStatus_.value(), health_, now_()));
    change(repairTried_, health_.repairTried);
    // A silence is told only after it has lasted `silenceToldSeconds` while the wish stands; a
    // shorter one is published as none.
    const bool silenceLasts = wanted_ && silentSince_ && now_() - *silentSince_ >= silenceToldSeconds &&
                              helperStatus_.value() == HelperStatus::enabled && !notAuthorized_;
    change(silence_, silenceLasts ? std::optional<HelperSilence>(silenceCause_) : std::nullopt);
    change(setup_, helperSetup({.repairing = repairing_,
                                .status = helperStatus_.value(),
                                .notResponding = notResponding_.value(),
                                .notAuthorized = notAuthorized_,
                                .lostByRepair = lostByRepair_,
                                .slowRetriesLeft = slowRetriesLeft_,
                                .helperWasSetUp = defaults_.boolean(helperWasSetUpKey).value_or(false)}));
}

// A connection that keeps breaking causes at most one resend in 15 seconds. A loss during a repair
// is dropped, because the repairs are followed by a `send` of their own.
Task<void> SleepFlagController::connectionLost() {
    auto self = shared_from_this();
    if (!wanted_ || sending_ || repairing_ || now_() - lastSendAfterLoss_ < lossResendSeconds) co_return;
    lastSendAfterLoss_ = now_();
    co_await send(Reason::connectionLost);
}

Task<HelperActionResult> SleepFlagController::install() {
    auto self = shared_from_this();
    ServiceResult registered = co_await service_->registerHelper();
    refreshStatus();
    // The status is tested before the result, so a missing approval is reported as such whether or
    // not the registration returned an error.
    if (helperStatus_.value() == HelperStatus::requiresApproval)
        co_return std::unexpected(HelperActionError{SleepFlagError::requiresApproval});
    if (!registered) {
        log_.error("register failed: " + HelperRepair::describe(registered.error()));
        co_return std::unexpected(HelperActionError{registered.error()});
    }
    // The question serves to set or clear `notAuthorized_`. Its failure does not fail the
    // installation, since the registration itself succeeded.
    if (helperStatus_.value() == HelperStatus::enabled) { // whether it serves this user
        HelperResult<SleepFlagProtocol::HelperState> state = co_await helperStatusCall();
        if (state) noteServed();
        else (void)refusedThisUser(state.error());
    }
    co_return HelperActionResult{};
}

Task<HelperActionResult> SleepFlagController::allowAgain() {
    auto self = shared_from_this();
    ServiceResult allowed = co_await service_->allowAgain();
    refreshStatus();
    if (!allowed) {
        log_.error("allowing the helper again failed: " + HelperRepair::describe(allowed.error()));
        co_return std::unexpected(HelperActionError{allowed.error()});
    }
    co_return HelperActionResult{};
}

// The flag is cleared and checked before the helper is removed, because afterwards no helper is
// left to clear it. An error on the way leaves the helper registered, but the wish stays
// withdrawn.
Task<HelperActionResult> SleepFlagController::uninstall() {
    auto self = shared_from_this();
    wanted_ = false;
    stopHeartbeat();
    silenceEnded();
    refreshStatus();
    if (helperStatus_.value() == HelperStatus::enabled) {
        logSend(false, Reason::removed);
        HelperResult<bool> answer = co_await helperSet(false);
        if (!answer) {
            (void)refusedThisUser(answer.error());
            co_return std::unexpected(HelperActionError{answer.error()});
        }
        change(sleepDisabled_, *answer);
        HelperResult<SleepFlagProtocol::HelperState> state = co_await helperStatusCall();
        if (!state) {
            (void)refusedThisUser(state.error());
            co_return std::unexpected(HelperActionError{state.error()});
        }
        // The answer to the "off" alone is not enough: the helper must also report that it no
        // longer holds the flag.
        if (state->setByHelper) co_return std::unexpected(HelperActionError{SleepFlagError::flagNotCleared});
        flagUnconfirmed_ = false;
    }
    ServiceResult removed = co_await service_->unregisterHelper();
    if (!removed) co_return std::unexpected(HelperActionError{removed.error()});
    // Removed before the refresh, so that `helperSetup` then gives `notSetUp` and not `lost`.
    defaults_.remove(helperWasSetUpKey);
    lostByRepair_ = false;
    refreshStatus();
    co_return HelperActionResult{};
}

// --- Repair and replacement -----------------------------------------------------------

bool SleepFlagController::noticeReplacedExecutable() {
    // Once noticed, the replacement stands for the life of the controller and the test is not run
    // again. An empty test function counts as not replaced.
    if (executableReplaced_.value()) return true;
    if (!executableReplacedTest_ || !executableReplacedTest_()) return false;
    log_.error("this copy of agent zumbrel was replaced on disk, and the helper serves only the installed one: "
               "no repair; it must be quit and opened again");
    executableReplaced_.publish(true);
    return true;
}

// An enabled helper is repaired and then sent the wish, whatever the repair's result; one lost by
// a repair is registered anew. In other states, such as a missing approval, nothing is done.
Task<void> SleepFlagController::repairHelper() {
    auto self = shared_from_this();
    refreshStatus();
    if (repairing_ || notAuthorized_ || noticeReplacedExecutable()) co_return;
    HelperStatus status = helperStatus_.value();
    if (status == HelperStatus::enabled) {
        // Marked first, so that the `send` below does not start a second repair. The mark is not
        // tested here, so this path works even after an automatic repair.
        health_.repairTried = true;
        co_await repair();
        co_await send(Reason::repair);
    } else if (status != HelperStatus::requiresApproval && lostByRepair_) {
        co_await registerLostHelper();
    }
}

// The 60 seconds count from the end of the last repair: one that ended at 200 may be followed by a
// retry from 260, as long as tries are left.
bool SleepFlagController::repairRetryDue() const {
    return lostByRepair_ && !repairing_ && !notAuthorized_ && slowRetriesLeft_ >= 1 &&
           now_() - lastRepairEnd_ >= slowRetrySeconds;
}

Task<void> SleepFlagController::retryRepairIfDue() {
    auto self = shared_from_this();
    if (!repairRetryDue() || noticeReplacedExecutable()) co_return;
    refreshStatus();
    // Asked again because the refresh clears `lostByRepair_` if the helper has come back, and no
    // try should be spent then.
    if (!repairRetryDue()) co_return;
    slowRetriesLeft_ -= 1;
    log_.info("registering the helper again, " + std::to_string(slowRetriesLeft_) + " more tries after this one");
    co_await registerLostHelper();
}

Task<void> SleepFlagController::registerLostHelper() {
    auto self = shared_from_this();
    repairing_ = true;
    refreshHealth();
    co_await registerAndWait();
    // Must be cleared before the `send` below, which returns at once while a repair is running.
    repairing_ = false;
    lastRepairEnd_ = now_();
    refreshHealth();
    co_await send(Reason::repair);
}

// Tries the milder step first: a new connection, and a new registration only if that brings no
// answer. True means that one of the two got through.
Task<bool> SleepFlagController::repair() {
    auto self = shared_from_this();
    if (repairing_ || notAuthorized_ || noticeReplacedExecutable()) co_return false;
    repairing_ = true;
    refreshHealth();
    bool result = true;
    HelperResult<std::string> version = co_await versionOnANewConnection();
    if (!version) result = false;
    // After a timeout the result stays false and the registration is left alone; after a rejected
    // peer it is the result of registering again.
    if (!version && mayRegisterAfter(version.error())) result = co_await registerAgain();
    repairing_ = false;
    lastRepairEnd_ = now_();
    refreshHealth();
    co_return result;
}

Task<HelperResult<std::string>> SleepFlagController::versionOnANewConnection() {
    auto self = shared_from_this();
    HelperCallError last;
    // A second new connection is tried after ordinary errors. A refusal, a late answer or a
    // rejected peer ends the loop at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        helper_->reconnect();
        HelperResult<SleepFlagProtocol::HelperState> state = co_await helperStatusCall();
        if (state) co_return state->version;
        last = state.error();
        if (refusedThisUser(last) || askAgainLater(last)) break;
        log_.error("no answer on a new connection: " + last.description());
        if (last.kind == HelperCallError::Kind::peerRejected) break;
    }
    co_return std::unexpected(last);
}

Task<void> SleepFlagController::pollStatusWhile(bool (*keepWaiting)(HelperStatus)) {
    // Reads the service directly, so passing states are not published. It gives no sign of running
    // out of time, so the callers read the status again.
    for (int poll = 0; poll < statusPolls && keepWaiting(service_->status()); ++poll)
        co_await sleep(statusPollSeconds);
}

Task<bool> SleepFlagController::registerAgain() {
    auto self = shared_from_this();
    if (notAuthorized_) co_return false; // the helper answered; it only does not serve this user
    log_.info("registering the helper again");
    ServiceResult removed = co_await service_->unregisterHelper();
    if (!removed) {
        log_.error("removing the helper failed: " + HelperRepair::describe(removed.error()));
    } else {
        // Without this wait, `registerAndWait` could take the old registration's `enabled` for the
        // new one's.
        co_await pollStatusWhile(registeredOrWaiting);
        if (registeredOrWaiting(service_->status()))
            log_.error("the helper is still registered after it was removed");
    }
    // A `send` that is still waiting may get its answer from the helper just removed; the mark
    // makes its loop send once more to the new one.
    sendAgain_ = sending_;
    co_return co_await registerAndWait();
}

// Works in three stages: register, wait until the status is enabled, then get an answer. Each way
// out after the first check goes through `finishRegistering`, which records the outcome.
Task<bool> SleepFlagController::registerAndWait() {
    auto self = shared_from_this();
    if (notAuthorized_) co_return false; // the helper answered; it only does not serve this user
    for (std::size_t attempt = 0;; ++attempt) {
        ServiceResult registered = co_await service_->registerHelper();
        if (registered) break;
        log_.error("registering the helper failed: " + HelperRepair::describe(registered.error()));
        HelperStatus status = service_->status();
        if (status == HelperStatus::requiresApproval) co_return finishRegistering(false);
        // An error from the call does not matter if the service shows the helper as enabled.
        if (status == HelperStatus::enabled) break;
        if (!registered.error().transient || attempt >= std::size(registrationWaits))
            co_return finishRegistering(false);
        co_await sleep(registrationWaits[attempt]);
    }
    // The wait also ends when approval is required, which the next line then treats as a failure.
    co_await pollStatusWhile(notYetRegistered);
    if (service_->status() != HelperStatus::enabled) co_return finishRegistering(false);
    helper_->reconnect();
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) co_await sleep(1.0);
        HelperResult<SleepFlagProtocol::HelperState> state = co_await helperStatusCall();
        if (state) noteServed();
        // A refusal or a late answer passes as success here, so that neither marks the repair as
        // failed.
        if (state || refusedThisUser(state.error()) || askAgainLater(state.error()))
            co_return finishRegistering(true);
        log_.error("the new helper gave no answer: " + state.error().description());
    }
    co_return finishRegistering(false);
}

bool SleepFlagController::finishRegistering(bool answers) {
    // This refresh comes before the fields below are changed, so the callers must run
    // `refreshHealth` afterwards to publish them.
    refreshStatus();
    const char* outcome = "not enabled";
    switch (helperStatus_.value()) {
    case HelperStatus::enabled:
        if (answers) {
            outcome = notAuthorized_ ? "enabled and does not serve this user" : "enabled and answers";
        } else {
            health_.repairTried = true;
            // Makes the helper count as not responding at once, without the 20 seconds of trouble.
            health_.repairFailed = true;
            outcome = "enabled and gives no answer";
        }
        break;
    case HelperStatus::requiresApproval:
        break;
    case HelperStatus::notRegistered:
    case HelperStatus::notFound:
        // Opens the way for `retryRepairIfDue`, which registers again while tries are left.
        lostByRepair_ = true;
        health_.repairTried = true;
        health_.repairFailed = true;
        break;
    }
    log_.info(std::string("the helper is ") + outcome + " after registering again");
    return answers;
}

Task<HelperResult<std::string>> SleepFlagController::helperVersion() {
    auto self = shared_from_this();
    HelperResult<SleepFlagProtocol::HelperState> state = co_await helperStatusCall();
    // A lost connection gets one more call; any other error is returned at once.
    if (!state && HelperCall::isConnectionLoss(state.error())) state = co_await helperStatusCall();
    if (!state) co_return std::unexpected(state.error());
    co_return state->version;
}

Task<HelperResult<std::string>> SleepFlagController::versionAfterRetire() {
    auto self = shared_from_this();
    HelperResult<void> left = co_await retireCall();
    // A helper that leaves may break the connection before it answers, so a loss is expected here.
    // Other errors are just logged, as the version asked for below shows what happened.
    if (!left && !HelperCall::isConnectionLoss(left.error()))
        log_.error("the helper did not leave: " + left.error().description());
    HelperCallError last;
    for (int attempt = 0; attempt < 3; ++attempt) {
        co_await sleep(0.5);
        helper_->reconnect();
        HelperResult<SleepFlagProtocol::HelperState> state = co_await helperStatusCall();
        if (state) co_return state->version;
        last = state.error();
        if (refusedThisUser(last) || askAgainLater(last)) break;
    }
    co_return std::unexpected(last);
}

// Exchanges a helper of another version. With "1.1" expected and "1.0" found, the helper is asked
// to leave; if "1.1" answers next, that is enough, and if "1.0" answers again, it is registered
// anew.
Task<void> SleepFlagController::replaceHelper(std::string expected) {
    auto self = shared_from_this();
    refreshStatus();
    if (helperStatus_.value() != HelperStatus::enabled || repairing_) co_return;
    HelperResult<std::string> version = co_await helperVersion();
    // A helper that does not serve this user, now or at all, or does not answer in time,
    // cannot tell its version, and nothing is repaired for it.
    if (!version && (refusedThisUser(version.error()) || askAgainLater(version.error()))) co_return;
    if (version) {
        noteServed();
        if (*version == expected) co_return;
    } else {
        log_.error("the helper gave no version: " + version.error().description());
        health_.failures += 1;
        if (!health_.troubleSince) health_.troubleSince = now_();
        // Without a version the repair goes on only if none was tried before, under the same mark
        // that `send` uses.
        if (health_.repairTried || noticeReplacedExecutable()) {
            refreshHealth();
            co_return;
        }
        health_.repairTried = true;
    }
    // Tested again because another repair may have begun while the version was awaited.
    if (repairing_ || noticeReplacedExecutable()) co_return;
    repairing_ = true;
    refreshHealth();
    if (!version) version = co_await versionOnANewConnection();
    if (version && *version != expected) {
        log_.info("helper is " + *version + ", app is " + expected + ": asking it to leave");
        version = co_await versionAfterRetire();
        if (version && *version == expected) {
            sendAgain_ = sending_;
        } else if (version) {
            log_.info("helper is " + *version + ", app is " + expected + ": registering again");
            // The old helper is told "off" before it is removed, so that it does not leave the
            // flag set. The `send` at the end brings the current wish to the new one.
            logSend(false, Reason::replaced);
            (void)co_await helperSet(false);
            co_await registerAgain();
        }
    }
    // Covers a helper that gave no version, on the new connection or after leaving. After the
    // registration above, `version` still holds a value, so it is not done twice.
    if (!version && mayRegisterAfter(version.error())) co_await registerAgain();
    repairing_ = false;
    lastRepairEnd_ = now_();
    refreshHealth();
    co_await send(Reason::repair);
}

void SleepFlagController::noteNotAuthorized() {
    // Logged at the change only. While the mark stands, heartbeats and repairs stop, but a new
    // wish is still sent, and an answer to it clears the mark in `noteServed`.
    if (!notAuthorized_)
        log_.error("the helper does not serve this user, who may not hold the lid switch: no repair");
    notAuthorized_ = true;
    // It answered: whatever went wrong before was no trouble of the helper's.
    health_.troubleSince.reset();
    health_.failures = 0;
    silentSince_.reset();
    refreshHealth();
}

// Not a plain test: a refusal is also recorded, which is why some callers discard the result.
bool SleepFlagController::refusedThisUser(const HelperCallError& error) {
    if (error.kind != HelperCallError::Kind::notAuthorized) return false;
    noteNotAuthorized();
    return true;
}

namespace {

// A timeout is judged before the cause, since the helper itself was silent; a missing or unknown
// cause gives `unexplained`.
HelperSilence silenceOf(const HelperCallError& error) {
    using SleepFlagProtocol::NotNowCause;
    if (error.kind == HelperCallError::Kind::timedOut) return HelperSilence::helperSilent;
    if (!error.cause) return HelperSilence::unexplained;
    switch (*error.cause) {
    case NotNowCause::noPolkit: return HelperSilence::noPolkit;
    case NotNowCause::noAnswer: return HelperSilence::polkitSilent;
    case NotNowCause::unreadableAnswer: return HelperSilence::polkitUnreadable;
    }
    return HelperSilence::unexplained;
}

} // namespace

// True means that the caller should stop without a repair. A timeout leaves earlier trouble
// standing, while `notNow` clears it.
bool SleepFlagController::askAgainLater(const HelperCallError& error) {
    if (error.kind == HelperCallError::Kind::timedOut) {
        log_.info("the helper gave no answer in time: no repair; the next heartbeat asks again");
    } else if (error.kind == HelperCallError::Kind::notNow) {
        log_.info("the helper could not learn in time whether this user may hold the lid switch: no repair; "
                  "the next heartbeat asks again");
        // The helper answered, so it is reachable and nothing of its own is in trouble: the
        // system's authorisation service behind it is what gave no answer, which neither a
        // repair nor the user can mend. Whatever trouble came before ends here.
        health_.troubleSince.reset();
        health_.failures = 0;
        health_.repairFailed = false;
    } else {
        return false;
    }
    if (wanted_) {
        // The start stays at the first silence while the cause follows the latest: after a timeout
        // at 100 and a `notNow` at 115, the silence dates from 100 with the second cause.
        if (!silentSince_) silentSince_ = now_();
        silenceCause_ = silenceOf(error);
    }
    refreshHealth();
    return true;
}

// A late or undecided helper keeps its registration. A refusal passes this test, but
// `registerAgain` turns it away through `notAuthorized_`.
bool SleepFlagController::mayRegisterAfter(const HelperCallError& error) {
    return error.kind != HelperCallError::Kind::notNow && error.kind != HelperCallError::Kind::timedOut;
}

// Called when the helper has answered without an error: this ends a silence and takes back an
// earlier refusal, so heartbeats and repairs may run again.
void SleepFlagController::noteServed() {
    silenceEnded();
    if (!notAuthorized_) return;
    notAuthorized_ = false;
    refreshHealth();
}

void SleepFlagController::silenceEnded() {
    if (!silentSince_) return;
    // Cleared before the refresh, which then publishes `silence_` as empty.
    silentSince_.reset();
    refreshHealth();
}

std::string HelperRepair::describe(const ServiceError& error) {
    return error.domain + " " + std::to_string(error.code) + ": " + error.description;
}

} // namespace velkaro
