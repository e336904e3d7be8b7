#pragma once

#include "Platform/Bus.hpp"
#include "Platform/Queue.hpp"
#include "Power/HelperPeer.hpp"
#include "Power/SleepFlagProtocol.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velkaro {

// The answer about one peer: granted, or why not (for the log). `denied`: the authority
// answered that this user may not, which is final for the user. Any other refusal (the
// authority could not be asked, gave no answer in time, or gave one that cannot be read)
// says nothing about the user: a later connection is asked about anew; `cause` says how
// the authority left it undecided, where that is known.
struct PeerVerdict {
    bool granted = false;
    std::string reason;
    bool denied = false;
    std::optional<SleepFlagProtocol::NotNowCause> cause{};
};

// Decides whether a peer's process may have the helper hold the lid switch for it.
class PeerAuthorizing {
  public:
    virtual ~PeerAuthorizing() = default;
    // Answers once, later, on the thread of the loop the implementation runs on; never
    // after the object is gone.
    virtual void check(const PeerProcess& peer, std::function<void(PeerVerdict)> done) = 0;
};

// Grants a peer exactly what the login manager would grant that process itself: it asks
// polkit about the action "org.freedesktop.login1.inhibit-handle-lid-switch" for a
// "unix-process" subject (pid, start time and the uid from SO_PEERCRED), without user
// interaction. A challenge, an error, no polkit, no answer within
// `SleepFlagProtocol::authorizationSeconds` and an answer it cannot read all refuse; only
// polkit's "no" and a challenge are `denied`. The cause of an undecided refusal: no
// system bus, or no polkit on it (its name unknown to the bus, without an owner, or
// failing to start), is `noPolkit`; a time-out `noAnswer`; a reply it cannot read
// `unreadableAnswer`; polkit's own errors name none.
//
// Calls go out on a system bus connection of its own, dispatched by the loop, so that
// the helper stays answerable while polkit thinks, and so that its replies never mix with
// the blocking calls of the sleep flag.
class PolkitAuthority final : public PeerAuthorizing {
  public:
    static constexpr const char* action = "org.freedesktop.login1.inhibit-handle-lid-switch";
    static constexpr double answerSeconds = SleepFlagProtocol::authorizationSeconds;

    // `busAddress` empty: the default system bus. `queue` and `watcher` run the
    // connection; both outlive this object.
    PolkitAuthority(TaskQueue& queue, ReadableWatching& watcher, std::string busAddress = {});
    ~PolkitAuthority() override;
    PolkitAuthority(const PolkitAuthority&) = delete;
    PolkitAuthority& operator=(const PolkitAuthority&) = delete;

    void check(const PeerProcess& peer, std::function<void(PeerVerdict)> done) override;

  private:
    // The attached connection, opened again after it closed; null without a bus.
    bus::Connection* connection();
    // Hands the verdict over as a task of the queue, so that it never runs inside `check`.
    void answer(std::function<void(PeerVerdict)> done, PeerVerdict verdict);

    TaskQueue& queue_;
    ReadableWatching& watcher_;
    std::string busAddress_;
    std::optional<bus::Connection> bus_;
    std::shared_ptr<bus::Connection::Attachment> attachment_;
    std::map<std::uint64_t, bus::Slot> calls_; // in flight; dropping one cancels it
    std::uint64_t nextCall_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velkaro
