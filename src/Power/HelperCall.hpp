#pragma once

#include "Power/SleepFlagProtocol.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velkaro {

// Why a call to the helper failed.
struct HelperCallError {
    enum class Kind {
        timedOut,       // no reply within the time-out (its own, or another call's on its connection)
        connectionLost, // the call's connection went away (or was dropped) while it waited
        interrupted,    // the established connection ended (end of file, reset) as the call was sent
        invalid,        // the helper could not be reached, or it sent something unreadable
        peerRejected,   // the socket or its peer is not the helper this application trusts
        notAuthorized,  // the helper does not serve this user (its final answer)
        notNow,         // the helper could not decide now whether it serves this user; later calls ask anew
    };
    Kind kind = Kind::connectionLost;
    std::string detail; // what the system said, for the log; may be empty
    // With `notNow`: how the system's authorisation service left the helper undecided,
    // when the helper said so.
    std::optional<SleepFlagProtocol::NotNowCause> cause{};

    static constexpr std::string_view notAuthorizedText =
        "This account may not keep the computer awake with the lid closed.";
    static constexpr std::string_view notNowText =
        "The system did not say in time whether this account may keep the computer awake with the lid closed. "
        "Try again in a moment.";

    // "agent zumbrel cannot reach its helper." for a time-out and a lost connection;
    // `notAuthorizedText` for a user the helper does not serve, `notNowText` for one it
    // could not decide on; for the other kinds a sentence naming the kind, with `detail`
    // when there is one.
    [[nodiscard]] std::string description() const;
    bool operator==(const HelperCallError&) const = default;
};

template <class T> using HelperResult = std::expected<T, HelperCallError>;

// The one answer of one call: the reply, an error, the loss of its connection and its
// time-out race to give it, and only the first one counts.
template <class T> class OneAnswer {
  public:
    explicit OneAnswer(std::function<void(HelperResult<T>)> done) : done_(std::move(done)) {}

    // True when this result finished the call; false when it was finished already. The
    // completion runs on the calling thread, outside the lock.
    bool give(HelperResult<T> result) {
        std::function<void(HelperResult<T>)> done;
        {
            std::lock_guard lock(mutex_);
            done = std::exchange(done_, nullptr);
        }
        if (!done) return false;
        done(std::move(result));
        return true;
    }

  private:
    std::mutex mutex_;
    std::function<void(HelperResult<T>)> done_;
};

namespace HelperCall {

// The time for one call on a connection the helper has answered on.
inline constexpr double timeoutSeconds = 5.0;
// The time for a call on a connection the helper has not answered on yet, connecting
// included: on top of the answer's own time, the service manager may have to start the
// helper (slow on a busy machine), and the helper may take up to
// `SleepFlagProtocol::authorizationSeconds` to learn whether it serves this user. A helper
// that is only slow to start therefore answers within it, and is never taken for broken.
inline constexpr double startSeconds = 7.0;
inline constexpr double firstCallSeconds = timeoutSeconds + SleepFlagProtocol::authorizationSeconds + startSeconds;

// The limits a client gives its calls: `answered` on a connection the helper has answered
// on, `first` on one it has not (connecting included). The product's are the defaults;
// tests hand in their own.
struct Limits {
    double answered = timeoutSeconds;
    double first = firstCallSeconds;
};

// Runs `task` after `seconds`.
using Schedule = std::function<void(double seconds, std::function<void()> task)>;

// Starts one call: schedules its time-out, which gives the answer `timedOut` and, only
// when that ended the call, runs `onTimeout`; then hands the answer to `body`, which
// starts the work. `done` gets whichever result comes first.
template <class T>
void run(double timeout, const Schedule& schedule, std::function<void()> onTimeout,
         const std::function<void(const std::shared_ptr<OneAnswer<T>>&)>& body,
         std::function<void(HelperResult<T>)> done) {
    auto answer = std::make_shared<OneAnswer<T>>(std::move(done));
    schedule(timeout, [answer, onTimeout = std::move(onTimeout)] {
        if (answer->give(std::unexpected(HelperCallError{HelperCallError::Kind::timedOut, {}})) && onTimeout)
            onTimeout();
    });
    body(answer);
}

// A loss of the connection: `connectionLost`, `interrupted` and `invalid`. A time-out,
// a rejected peer and a user the helper does not serve (now or at all) are not.
[[nodiscard]] bool isConnectionLoss(const HelperCallError& error);

} // namespace HelperCall

// How the application talks to the helper. Each call may be made from any thread and
// concurrently with the others; its completion runs exactly once, on a thread of the
// implementation (never the caller's main loop), within the time-out plus scheduling
// delay.
class SleepFlagHelperConnecting {
  public:
    virtual ~SleepFlagHelperConnecting() = default;

    // Called after a connection was interrupted or invalidated; a later call replaces it.
    virtual void setLostHandler(std::function<void()> handler) = 0;
    // Drops the current connection without calling the lost handler; calls in flight on it
    // fail with `connectionLost`; the next call opens a new one.
    virtual void reconnect() = 0;

    virtual void setSleepDisabled(bool on, std::function<void(HelperResult<bool>)> done) = 0;
    virtual void status(std::function<void(HelperResult<SleepFlagProtocol::HelperState>)> done) = 0;
    virtual void heartbeat(std::function<void(HelperResult<bool>)> done) = 0;
    virtual void retire(std::function<void(HelperResult<void>)> done) = 0;
};

} // namespace velkaro
