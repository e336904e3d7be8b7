#pragma once

#include "VelkaroHelper/SystemSleepFlag.hpp"

#include <functional>
#include <map>
#include <optional>
#include <sys/types.h>

namespace velkaro {

struct SleepFlagWatchdog {
    double timeout = 60;             // seconds of grace after a wish's last set or heartbeat
    bool setByHelper = false;        // the helper owns the flag
    std::optional<double> deadline;  // when an owned flag is cleared (the last wish's end); none: at once
    bool operator==(const SleepFlagWatchdog&) const = default;
};

// Decides when the sleep flag is written and who owns it. The helper clears only a flag
// it owns: one it switched on itself, or one its marker says it had switched on before it
// stopped. An owned flag always goes off again: when the heartbeats stop (the deadline),
// when a write was not confirmed (a recovery of three off-readings in a row) and after a
// crash (the marker found at construction). A switch-on that could not be confirmed but
// may still come on (`comingOn`) is owned like a flag that is on, with its wish and
// marker, and no recovery: it is reported on once it is, and cleared like any owned flag
// when no wish is left. Not thread-safe: one thread calls it.
//
// Each user (uid) has a wish of its own: switching on starts or renews it, switching off
// ends it, its heartbeats renew it until its deadline, and its deadline passing ends it.
// The owned flag stays on while any wish lives; a user's "off" or silence ends only that
// user's wish.
class HelperCore {
  public:
    // Reads the marker once: with a marker the core owns the flag without a deadline and
    // begins a recovery, which its first `tick()` starts with a forced write of off.
    // `now` defaults to the awake clock, so time asleep does not count.
    HelperCore(SleepFlagAccessing& flag, MarkerStoring& marker, double timeout, std::function<double()> now = {});

    // The application's set or clear for user `uid`; the flag state afterwards as far as
    // the core knows.
    bool setSleepDisabled(bool on, uid_t uid = 0);
    // One watchdog step: the service calls it every 5 s while the core owns the flag. It
    // ends the wishes whose deadline passed, and clears the flag once none is left.
    void tick();
    // The forced clear before the process exits. Ownership and the marker go only when
    // the clear is confirmed and no recovery runs.
    void clearForExit();
    // Moves the deadline of `uid`'s standing wish to now plus the time-out and returns
    // true. Renews nothing and returns false when that user's wish does not stand: it
    // wishes nothing, or its deadline has passed (ticked or not), whatever other users'
    // wishes keep the flag on.
    bool heartbeat(uid_t uid = 0);

    // Whether any user wishes the flag on, its deadline not passed yet.
    [[nodiscard]] bool anyWishStands() const;

    [[nodiscard]] const SleepFlagWatchdog& watchdog() const { return watchdog_; }
    [[nodiscard]] int recoveryChecksLeft() const { return recoveryChecksLeft_; }
    // The flag as read, without waiting: false when unreadable.
    [[nodiscard]] bool flagReadsOn() const { return flag_.read().value_or(false); }

  private:
    bool recover();
    void giveUpOwnership();
    // The watchdog's deadline: the latest of the wishes' deadlines.
    void updateDeadline();

    SleepFlagAccessing& flag_;
    MarkerStoring& marker_;
    std::function<double()> now_;
    SleepFlagWatchdog watchdog_;
    int recoveryChecksLeft_ = 0;
    bool recoveryWritten_ = false;
    std::map<uid_t, double> wishes_; // the users who want the flag on, with their deadlines
};

} // namespace velkaro
