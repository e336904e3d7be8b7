#pragma once

#include "Models/HelperSilence.hpp"
#include "Platform/Defaults.hpp"
#include "Platform/Log.hpp"
#include "Platform/Published.hpp"
#include "Platform/Queue.hpp"
#include "Platform/Task.hpp"
#include "Power/HelperCall.hpp"
#include "Power/HelperPeer.hpp"
#include "Power/HelperService.hpp"

#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace velkaro {

// The set-up state of the helper as the user sees it. `notAuthorized`: the helper is
// enabled but does not serve this user, who may not keep the computer awake with the lid
// closed.
enum class HelperSetup { notSetUp, requiresApproval, ready, repairing, notResponding, lost, notAuthorized };

// Trouble tracking of an enabled helper.
struct HelperHealth {
    std::optional<double> troubleSince; // controller clock: when the current trouble began
    int failures = 0;                   // failed sets (and a failed version request) since the trouble ended
    bool repairTried = false;           // a repair was started or a re-registration ended badly; never cleared
    bool repairFailed = false;          // the last re-registration left no answering helper
    bool operator==(const HelperHealth&) const = default;
};

// What the set-up state is derived from.
struct SetupFacts {
    bool repairing = false;
    HelperStatus status = HelperStatus::notRegistered;
    bool notResponding = false;  // an enabled helper in trouble
    bool notAuthorized = false;  // an enabled helper refused this user
    bool lostByRepair = false;   // a repair left the helper unregistered
    int slowRetriesLeft = 0;
    bool helperWasSetUp = false; // the helper was enabled once on this machine
};
[[nodiscard]] HelperSetup helperSetup(const SetupFacts& facts);

// An enabled helper is not responding after a re-registration that left it silent, or
// once its trouble has lasted 20 s; a helper that is not enabled never is.
[[nodiscard]] bool helperNotResponding(HelperStatus status, const HelperHealth& health, double now);

enum class SleepFlagError { requiresApproval, flagNotCleared };
[[nodiscard]] std::string describe(SleepFlagError error);

// Why a helper action of the user failed; `description()` is shown as it stands.
struct HelperActionError {
    std::variant<SleepFlagError, ServiceError, HelperCallError> reason;
    [[nodiscard]] std::string description() const;
    bool operator==(const HelperActionError&) const = default;
};
using HelperActionResult = std::expected<void, HelperActionError>;

// The application's one owner of the wish to keep the system's sleep flag on. It brings
// the wish to the helper, feeds the helper's watchdog with heartbeats while the flag is
// wanted, re-sends after failures and lost connections, repairs or replaces a helper that
// stops answering or runs another version, registers and removes the helper for the
// user, and publishes what the helper last reported. A helper that refuses this user is
// not broken: that answer is final, so nothing is repaired or registered for it, and the
// set-up state says so until a later call is served. Nor is one that answers "not now"
// (the system did not tell it in time whether it serves this user), nor one whose call
// times out: nothing is repaired or registered for either, it is never in trouble for
// that, and the next heartbeat asks again. Only evidence that the helper is missing or
// broken repairs it: its socket absent or refusing, a peer that fails the check, a
// connection that ends without a word, a reply that cannot be read. When "not now" or
// time-outs have lasted `silenceToldSeconds` while the flag is wanted, `silence` says
// why, until an answer comes or the flag is no longer wanted.
//
// Used only on the main queue's thread; every asynchronous operation resumes there and
// reads the controller's fields afresh after each wait. Made shared: the tasks it starts
// keep it alive while they run, the heartbeat loop and the lost handler only weakly.
class SleepFlagController : public std::enable_shared_from_this<SleepFlagController> {
  public:
    struct Parts {
        std::unique_ptr<HelperServiceManaging> service;
        std::shared_ptr<SleepFlagHelperConnecting> helper;
        std::unique_ptr<SudoersCleaning> sudoers;
        UserDefaults* defaults = nullptr; // the hub's defaults; must outlive the controller
    };
    static constexpr const char* helperWasSetUpKey = "SleepFlagController.helperWasSetUp";
    static constexpr double silenceToldSeconds = 120.0;

    // `now` is the awake clock in seconds. `executableReplaced` tells whether this
    // process's executable was replaced since it started (an update), which the helper
    // refuses. Reads the status, installs the lost handler.
    [[nodiscard]] static std::shared_ptr<SleepFlagController>
    make(Parts parts, MainQueue& queue, std::function<double()> now,
         std::function<bool()> executableReplaced = ownExecutableReplaced);
    ~SleepFlagController();
    SleepFlagController(const SleepFlagController&) = delete;
    SleepFlagController& operator=(const SleepFlagController&) = delete;

    // Published on change only.
    [[nodiscard]] Observable<HelperStatus>& helperStatus() { return helperStatus_; }
    [[nodiscard]] Observable<bool>& sleepDisabled() { return sleepDisabled_; }
    [[nodiscard]] Observable<bool>& needsSudoersCleanup() { return needsSudoersCleanup_; }
    [[nodiscard]] Observable<bool>& notResponding() { return notResponding_; }
    [[nodiscard]] Observable<bool>& repairTried() { return repairTried_; }
    [[nodiscard]] Observable<HelperSetup>& setup() { return setup_; }
    // Why the system has not yet let the helper hold the lid switch for this user, once
    // "not now" or time-outs have lasted `silenceToldSeconds` while the flag is wanted by
    // an enabled helper's user; none otherwise. Looked at again by `refreshHealth`.
    [[nodiscard]] Observable<std::optional<HelperSilence>>& silence() { return silence_; }
    // Turns true, once, when a failed helper call or a repair finds that this process's
    // executable was replaced (an update was installed while it ran). From then on no
    // repair starts: the helper refuses a replaced executable, and repairing would only
    // ask for an administrator's approval in vain. Only quitting and opening the
    // application again helps; `executableReplacedText` tells the user so.
    [[nodiscard]] Observable<bool>& executableReplaced() { return executableReplaced_; }
    static constexpr const char* executableReplacedText =
        "agent zumbrel was updated. Quit it and open it again to keep your computer awake with the lid closed.";

    // The last attempt to set the flag failed; read after each `setSleepDisabled`.
    [[nodiscard]] bool lastSetFailed() const { return lastSetFailed_; }
    // The controller's clock, and the time of the last detection sample on it.
    [[nodiscard]] double now() const { return now_(); }
    void setLastSampleAt(double at) { lastSampleAt_ = at; }

    // Brings the wish to the helper; returns the flag the helper last reported once the
    // send loop finished, or at once when a loop already runs (it sends the new wish).
    Task<bool> setSleepDisabled(bool on);
    // No longer wants the flag. When the helper is not enabled but the flag may still be
    // on, starts one "off" (at most one per 15 s) and returns true.
    bool stopWanting();
    // At quit: asks an enabled helper to clear a flag that may be on, and blocks the
    // calling thread at most `timeoutSeconds` for the answer. Needs no loop to run.
    void clearForQuit(double timeoutSeconds);

    void refreshStatus();
    void refreshHealth();

    // The user's set-up, removal and repair.
    Task<HelperActionResult> install();
    Task<HelperActionResult> uninstall();
    // Lifts an administrator's switching off of the helper and registers it again.
    Task<HelperActionResult> allowAgain();
    Task<void> repairHelper();
    // The slow re-registration of a helper that a repair left unregistered: at most 5,
    // at least 60 s after the end of the previous repair. Does nothing when not due.
    Task<void> retryRepairIfDue();
    [[nodiscard]] bool repairRetryDue() const;
    // The legacy administrator entry.
    [[nodiscard]] SudoersCleaning& sudoers() { return *sudoers_; }
    // The helper's registration, for what the views open beside it (the login-items
    // settings).
    [[nodiscard]] HelperServiceManaging& service() { return *service_; }
    // Once at start: replaces a running helper whose version is not `expected`.
    Task<void> replaceHelper(std::string expected);

  private:
    enum class Reason { decision, retry, heartbeat, connectionLost, repair, replaced, removed, quit };

    SleepFlagController(Parts parts, MainQueue& queue, std::function<double()> now,
                        std::function<bool()> executableReplaced);

    Task<void> send(Reason reason);
    void logSend(bool value, Reason reason) const;
    void startHeartbeat();
    void stopHeartbeat();
    static Task<void> heartbeatLoop(std::weak_ptr<SleepFlagController> weak, MainQueue& queue,
                                    std::shared_ptr<Cancellation> cancellation);
    Task<void> sendHeartbeat();
    [[nodiscard]] bool offIsOwedWithTheHelperOff() const;
    Task<void> sendOffWithTheHelperOff();
    Task<void> connectionLost();

    // Whether this process's executable was replaced; logs and publishes it the first time.
    bool noticeReplacedExecutable();
    Task<bool> repair();
    // Registers a helper that a repair left unregistered, then sends the wish again.
    Task<void> registerLostHelper();
    Task<bool> registerAgain();
    Task<bool> registerAndWait();
    bool finishRegistering(bool answers);
    // The helper refused this user: logs it the first time and publishes it.
    void noteNotAuthorized();
    // Notes `error` when it is the helper's refusal of this user, which is final on every
    // path: nothing is then retried, repaired or registered for the user.
    bool refusedThisUser(const HelperCallError& error);
    // Notes `error` when it is the helper's "not now" (it could not learn in time whether
    // it serves this user) or a time-out. Nothing is repaired or registered for either, the
    // user is not told that the helper cannot be reached, and the next heartbeat (or call)
    // asks again; the silence is counted. A "not now" is an answer, so it also ends any
    // trouble of the helper's so far.
    bool askAgainLater(const HelperCallError& error);
    // Whether a helper that gave no version because of `error` may be registered again:
    // only on evidence that it is missing or broken, never after a "not now" or a
    // time-out, which a new registration would only meet again.
    static bool mayRegisterAfter(const HelperCallError& error);
    // A call was answered: a refusal no longer holds, a silence ends.
    void noteServed();
    // The helper answered: a silence ends. Also when the flag is no longer wanted.
    void silenceEnded();
    // The running helper's version, or the last error met asking for it.
    Task<HelperResult<std::string>> versionOnANewConnection();
    Task<HelperResult<std::string>> versionAfterRetire();
    Task<HelperResult<std::string>> helperVersion();
    // Reads the status every 0.25 s, at most 40 times, while `keepWaiting` holds.
    Task<void> pollStatusWhile(bool (*keepWaiting)(HelperStatus));

    Completion<HelperResult<bool>> helperSet(bool on);
    Completion<HelperResult<SleepFlagProtocol::HelperState>> helperStatusCall();
    Completion<HelperResult<bool>> heartbeatCall();
    Completion<HelperResult<void>> retireCall();
    Sleep sleep(double seconds) { return Sleep(queue_, seconds); }

    template <class T> static void change(Published<T>& published, T value) {
        if (published.value() != value) published.publish(std::move(value));
    }

    std::unique_ptr<HelperServiceManaging> service_;
    std::shared_ptr<SleepFlagHelperConnecting> helper_;
    std::unique_ptr<SudoersCleaning> sudoers_;
    UserDefaults& defaults_;
    MainQueue& queue_;
    std::function<double()> now_;
    std::function<bool()> executableReplacedTest_;
    Logger log_{"SleepFlagController"};

    Published<HelperStatus> helperStatus_{HelperStatus::notRegistered};
    Published<bool> sleepDisabled_{false};
    Published<bool> needsSudoersCleanup_{false};
    Published<bool> notResponding_{false};
    Published<bool> repairTried_{false};
    Published<HelperSetup> setup_{HelperSetup::notSetUp};
    Published<bool> executableReplaced_{false};
    Published<std::optional<HelperSilence>> silence_{std::nullopt};

    static constexpr double never = -std::numeric_limits<double>::infinity();
    bool lastSetFailed_ = false;
    bool flagUnconfirmed_ = false;
    HelperHealth health_;
    bool wanted_ = false;
    bool sending_ = false;
    bool sendAgain_ = false;
    bool repairing_ = false;
    bool lostByRepair_ = false;
    int slowRetriesLeft_ = 5;
    double lastRepairEnd_ = never;
    double lastSendAfterLoss_ = never;
    double lastOffWithTheHelperOff_ = never;
    double lastSampleAt_ = 0;
    bool heartbeatsHeldBack_ = false;
    bool notAuthorized_ = false;
    std::optional<double> silentSince_; // controller clock: since when calls got only "not now" or time-outs
    HelperSilence silenceCause_ = HelperSilence::unexplained; // the last one's
    std::shared_ptr<Cancellation> heartbeat_;
};

} // namespace velkaro
