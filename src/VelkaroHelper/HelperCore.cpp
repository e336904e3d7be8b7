/*
 * Tracks who owns the sleep flag as a small state machine driven by set calls, heartbeats and
 * ticks. Ownership sits in `watchdog_.setByHelper` and is mirrored by the marker, which is written
 * before the flag goes on and removed after it is reported off. While `recoveryChecksLeft_` is
 * above zero, ticks and off calls go to `recover()` instead of the wish deadlines.
 */
#include "VelkaroHelper/HelperCore.hpp"

#include "Platform/Clocks.hpp"

#include <algorithm>

namespace velkaro {

HelperCore::HelperCore(SleepFlagAccessing& flag, MarkerStoring& marker, double timeout, std::function<double()> now)
    : flag_(flag), marker_(marker), now_(std::move(now)) {
    if (!now_) now_ = [] { return SystemClocks::shared().awakeNow(); };
    watchdog_.timeout = timeout;
    watchdog_.setByHelper = marker_.exists();
    recoveryChecksLeft_ = watchdog_.setByHelper ? 3 : 0;
}

bool HelperCore::setSleepDisabled(bool on, uid_t uid) {
    if (on) {
        recoveryChecksLeft_ = 0; // a running recovery is abandoned
        if (!watchdog_.setByHelper) {
            if (flag_.read() == true) return true; // someone else's flag: reported, never owned
            if (!marker_.write()) return false;    // no owned flag without a marker behind it
        }
        watchdog_.setByHelper = true;
        // With a time-out of 60, one user's set at 100 and another's at 130 store 160 and 190, and
        // the watchdog's deadline becomes 190.
        wishes_[uid] = now_() + watchdog_.timeout;
        updateDeadline();
        if (flag_.set(true, /*force=*/false)) return true;
        if (flag_.comingOn()) return false; // kept for the wishes: later calls report it on
        recoveryChecksLeft_ = 3;
        recoveryWritten_ = false;
        return recover();
    }
    wishes_.erase(uid);
    updateDeadline();
    if (recoveryChecksLeft_ >= 1) return recover();
    if (!watchdog_.setByHelper) return flag_.read().value_or(false);
    if (!wishes_.empty()) return flag_.read().value_or(false); // another user still wants it
    if (flag_.set(false, /*force=*/false)) return true; // still on: the watchdog retries
    giveUpOwnership();
    return false;
}

// Each off-reading counts down, so 3, 2, 1, 0 takes three calls, while a reading of on starts
// again at 3. Callers must enter with at least one check left: from zero the count would pass
// below it and ownership would not end here.
bool HelperCore::recover() {
    if (recoveryWritten_ && flag_.read() == true) recoveryChecksLeft_ = 3; // it came back on
    const bool stillOn = flag_.set(false, /*force=*/!recoveryWritten_);
    recoveryWritten_ = true;
    if (stillOn) {
        recoveryChecksLeft_ = 3;
        return true;
    }
    if (--recoveryChecksLeft_ == 0) giveUpOwnership();
    return false;
}

void HelperCore::tick() {
    if (recoveryChecksLeft_ >= 1) {
        recover();
        return;
    }
    if (!watchdog_.setByHelper) return;
    const double now = now_();
    // A wish ends exactly at its deadline: 160 is gone at 160, the same edge `heartbeat()` and
    // `anyWishStands()` use.
    std::erase_if(wishes_, [now](const auto& wish) { return wish.second <= now; });
    updateDeadline();
    if (!wishes_.empty()) return;
    if (flag_.set(false, /*force=*/false)) return; // still on: the next tick tries again
    giveUpOwnership();
}

void HelperCore::clearForExit() {
    if (!watchdog_.setByHelper) return;
    const bool stillOn = flag_.set(false, /*force=*/true);
    // Otherwise the marker stays, so that the next start owns the flag again and goes on clearing
    // it.
    if (!stillOn && recoveryChecksLeft_ == 0) giveUpOwnership();
}

bool HelperCore::heartbeat(uid_t uid) {
    if (!watchdog_.setByHelper) return false;
    const auto wish = wishes_.find(uid);
    const double now = now_();
    if (wish == wishes_.end() || wish->second <= now) return false; // lapsed: only a set renews it
    wish->second = now + watchdog_.timeout;
    updateDeadline();
    return true;
}

bool HelperCore::anyWishStands() const {
    const double now = now_();
    return std::ranges::any_of(wishes_, [now](const auto& wish) { return wish.second > now; });
}

// Called only after a write reported the flag off. Removing the marker earlier could leave a flag
// that is on without an owner after a crash.
void HelperCore::giveUpOwnership() {
    watchdog_.setByHelper = false;
    wishes_.clear();
    watchdog_.deadline.reset();
    marker_.remove();
}

void HelperCore::updateDeadline() {
    watchdog_.deadline.reset();
    for (const auto& [uid, deadline] : wishes_)
        watchdog_.deadline = std::max(watchdog_.deadline.value_or(deadline), deadline);
}

} // namespace velkaro
