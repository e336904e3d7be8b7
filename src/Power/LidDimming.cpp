/*
 * Decides each step of the lid fade from a snapshot, the previous memory and the time, without
 * touching the display itself. The caller carries out the actions in order and passes the returned
 * memory to the next step. A step first handles a disabled setting, a missing sensor and a silent
 * one, then smooths the angle. A lid that is open or shut is settled at once; only a part-way lid
 * goes on to rest detection, release, brightness keys and the new brightness. The phase ties the
 * steps together: it says whether a user's brightness is being held back.
 */
#include "Power/LidDimming.hpp"

#include <algorithm>
#include <cmath>

namespace velkaro {
namespace {

using Phase = LidDimMemory::Phase;

constexpr double fadeStart = LidDimming::fadeStart;
constexpr double shutAngle = 3;
constexpr double fadeSpan = fadeStart - shutAngle;
constexpr double stepCap = 0.05;
constexpr double silenceLimit = 0.5;
constexpr double movingFor = 2;
constexpr double fastBelow = 70;
constexpr double restAngle = 20;
constexpr double restSeconds = 1.5;
// Rising this many degrees above the lowest angle restarts the wait for rest.
constexpr double restRestart = 2;
// Seconds for a full release, and below for taking it back.
constexpr double releaseUp = 0.3;
constexpr double releaseDown = 0.15;
constexpr double recentSeconds = 0.3;
constexpr float writeThreshold = 0.001f;

const std::string notHeld = "agent zumbrel no longer keeps the computer awake";

// N in the notes: the angle truncated toward zero.
std::string degrees(double angle) {
    return std::to_string(static_cast<long long>(std::trunc(angle)));
}

LidPoll pollFor(bool fast) {
    return fast ? LidPoll::fast : LidPoll::slow;
}

// Drops all memory but the step time. Under a closed lid nothing is restored, and the target stays
// at the last written brightness.
LidDimStep end(const LidDimMemory& m, const LidDimInputs& in, const std::string& reason) {
    LidDimStep step{.memory = LidDimMemory{.at = m.at}};
    if (m.phase == Phase::idle) return step;
    if (!in.lidClosed) {
        step.actions.push_back(LidDimAction::restoring(reason));
        step.notes.push_back("the fade ends and the brightness is back: " + reason);
    } else {
        step.target = m.written;
        step.notes.push_back("the fade ends under the closed lid: " + reason);
    }
    return step;
}

void backToIdle(LidDimMemory& m) {
    m.phase = Phase::idle;
    m.user.reset();
    m.written.reset();
    m.wroteAt.reset();
}

// The brightness to fade from: the saved one, else the one read now; none when dark.
std::optional<float> startLevel(const LidDimInputs& in) {
    // The saved value wins because the display may already be dimmed. The choice comes before the
    // darkness check, so a dark saved value is not replaced by the reading.
    const auto v = in.saved ? in.saved : in.level;
    if (!v || *v <= darkBrightness) return std::nullopt;
    return v;
}

} // namespace

// With lastAngle gone, the next angle counts as the first, so an idle fade that finds the lid
// part-way starts out released.
void LidDimMemory::forgetAngles() {
    lastAngle.reset();
    changedAt.reset();
    silentSince.reset();
    restLow.reset();
    restSince.reset();
    at.reset();
    estimator = {};
}

LidDimStep LidDimming::decide(const LidDimInputs& in, LidDimMemory m, Date now) {
    double dt = 0;
    // The cap keeps a late step from jumping: 0.05 s moves the release up by at most a sixth.
    if (m.at && now - *m.at > 0) dt = std::min(now - *m.at, stepCap);
    m.at = now;
    // A wall clock set back leaves these in the future; they count as now, or the lid would
    // count as moving, never come to rest and the writes stay recent until the clock caught up.
    for (std::optional<Date>* time : {&m.changedAt, &m.restSince, &m.wroteAt})
        if (*time && **time > now) *time = now;

    if (!in.enabled) return end(m, in, "the setting is off");
    if (!in.hasSensor) return end(m, in, "this computer has no lid angle sensor");

    if (!in.angle) {
        if (m.phase == Phase::idle) {
            m.forgetAngles();
            return {.memory = m};
        }
        if (!m.silentSince) m.silentSince = now;
        // A clock set back to before the silence began ends the fade at once, since the elapsed
        // time can no longer be told.
        if (now >= *m.silentSince + silenceLimit || now < *m.silentSince) {
            return end(m, in, "the lid angle sensor stopped answering");
        }
        return {.memory = m, .target = m.written, .poll = LidPoll::fast};
    }

    const double a = *in.angle;
    // Must be read before lastAngle is stored below.
    const bool first = !m.lastAngle;
    if (!m.lastAngle || *m.lastAngle != a) m.changedAt = now;
    m.lastAngle = a;
    m.silentSince.reset();

    // The clamshell's word counts only below 45 degrees; a wider reading overrules it.
    const bool shut = a <= shutAngle || (in.lidClosed && a < fadeStart);
    if (shut) {
        // Pinned to the shut angle with no direction, so reopening climbs from 3 degrees and its
        // first step sets a fresh speed.
        m.estimator = {.angle = shutAngle, .goal = shutAngle, .steppedAt = now, .at = now};
    } else {
        m.estimator.update(a, now);
    }
    const double e = m.estimator.angle.value_or(a);
    const bool steady = m.estimator.angle == m.estimator.goal;

    LidDimStep step;
    auto& actions = step.actions;
    auto& notes = step.notes;
    // Queued ahead of any brightness action of this step.
    if (a > shutAngle && in.slept && !in.lidClosed) actions.push_back({LidDimAction::Kind::wakeDisplays});
    const bool moving = m.changedAt && now < *m.changedAt + movingFor;
    // Copies the memory when called, so every change to `m` has to come before it.
    auto stop = [&](LidPoll poll, std::optional<float> target = std::nullopt) {
        step.memory = m;
        step.poll = poll;
        step.target = target;
        return step;
    };

    if (a >= fadeStart || shut) {
        m.restLow.reset();
        m.restSince.reset();
        m.released = false;
        m.release = 0;
        if (a >= fadeStart) {
            if (m.phase != Phase::idle) {
                actions.push_back(LidDimAction::restoring("the lid is open"));
                notes.push_back("the lid is open at " + degrees(a) + " degrees: the brightness is back");
                backToIdle(m);
            }
            return stop(pollFor(a < fastBelow && moving));
        }
        const LidPoll poll = pollFor(moving);
        // With nothing holding and no external display, a shut lid ends the fade instead of
        // darkening the display.
        if (!in.holding && !in.external) {
            if (m.phase != Phase::idle) {
                actions.push_back(LidDimAction::restoring(notHeld));
                notes.push_back("the fade ends: " + notHeld);
                backToIdle(m);
            }
            return stop(poll);
        }
        if (m.phase == Phase::closed) return stop(poll, 0.0f);
        if (m.phase == Phase::idle) {
            // `external` alone keeps a running fade going but does not start one.
            if (!in.holding) return stop(poll);
            const auto v = startLevel(in);
            if (!v) return stop(poll);
            m.user = v;
            actions.push_back(LidDimAction::saving(*v));
        }
        if (!m.written || *m.written != 0) actions.push_back(LidDimAction::setting(0));
        if (!in.external) actions.push_back({LidDimAction::Kind::sleepDisplays});
        notes.push_back("the lid is shut: the built-in display is off");
        m.written = 0.0f;
        m.wroteAt = now;
        m.keys = {.steady = 0.0f, .steadyAt = now};
        m.phase = Phase::closed;
        return stop(poll, 0.0f);
    }

    // With a low of 30, an angle of 31.5 lets the rest time run on, 32 restarts it, and 29.9
    // restarts it and also takes back a release.
    if (!m.restLow) {
        m.restLow = a;
        m.restSince = now;
        if (first && m.phase == Phase::idle) {
            m.released = true; // armed with the lid already part-way: do not dim it
            m.release = 1;
        }
    } else if (a < *m.restLow) {
        m.restLow = a;
        m.restSince = now;
        m.released = false;
    } else if (a >= *m.restLow + restRestart) {
        m.restLow = a;
        m.restSince = now;
    }

    // Reopened part-way: the fade resumes with the user's brightness it already knows, without
    // saving again.
    if (m.phase == Phase::closed) m.phase = Phase::fading;
    if (m.phase == Phase::idle) {
        // Losing the hold prevents a new fade only; one already running goes on while the lid is
        // part-way.
        if (m.released || !in.holding) return stop(pollFor(moving));
        const auto v = startLevel(in);
        if (!v) return stop(pollFor(moving));
        m.user = v;
        // The real reading, not the saved value, is what the first write is compared with.
        m.written = in.level ? in.level : v;
        m.wroteAt.reset();
        m.keys = {.steady = m.written, .steadyAt = now};
        m.phase = Phase::fading;
        actions.push_back(LidDimAction::saving(*v));
        notes.push_back("the lid closes below 45 degrees: the built-in display fades");
    }

    bool releasing = m.released;
    if (!releasing && a >= restAngle && m.restSince && now >= *m.restSince + restSeconds) {
        m.released = true;
        notes.push_back("the lid rests at " + degrees(a) + " degrees: the brightness is back");
        releasing = true;
    }

    const bool recent = m.changedAt && now < *m.changedAt + recentSeconds;
    // The release must have been complete after the previous step, and neither the angle nor our
    // own writes may be recent, or the fade's own change could pass for a key press.
    const bool rested =
        releasing && m.release >= 1 && steady && !recent && (!m.wroteAt || now >= *m.wroteAt + recentSeconds);
    if (in.level && *in.level > darkBrightness) {
        if (const auto u = m.keys.read(*in.level, rested, now)) {
            m.user = u;
            // Counts as written already, so the user's new brightness is not written over again
            // below.
            m.written = u;
            actions.push_back(LidDimAction::saving(*u));
        }
    }

    // A step of 0.03 s adds 0.1 while releasing and takes off 0.2 otherwise.
    m.release = std::clamp(releasing ? m.release + dt / releaseUp : m.release - dt / releaseDown, 0.0, 1.0);
    const bool busy = (releasing && m.release < 1) || (!releasing && m.release > 0);

    // At 13.5 degrees t is 0.25 and s is 0.156, so a user's 0.8 becomes 0.125; with the release at
    // 0.5 it becomes 0.4625.
    const double t = std::clamp((e - shutAngle) / fadeSpan, 0.0, 1.0);
    const double s = t * t * (3 - 2 * t);
    const float target = m.user.value_or(0.0f) * static_cast<float>(s + (1 - s) * m.release);

    // Without an earlier write the -1 forces one. Leaving exact zero is written however small the
    // target, so a dark display lights up again at once.
    if (std::abs(target - m.written.value_or(-1.0f)) > writeThreshold || (m.written == 0.0f && target > 0)) {
        actions.push_back(LidDimAction::setting(target));
        m.written = target;
        m.wroteAt = now;
        // Moves the detector's known point along, so this write is not taken for the user's.
        m.keys = {.steady = target, .steadyAt = now};
    }
    // Polls fast until the lid, the release and the smooth angle have all settled.
    return stop(pollFor(moving || busy || !steady), m.written);
}

} // namespace velkaro
