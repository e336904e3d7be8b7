/*
 * Turns lid, hold and setting changes into display sleep and brightness changes along two paths.
 * `update` passes a display reading and `memory_` to `DisplayRules::decide`, while `step` passes
 * the lid angle and `fade_` to `LidDimming::decide`; each stores the returned memory and then
 * carries out the actions. `step` is driven by the sensor, the ticker and `update` itself, through
 * `arm`. The paths meet in the dimmer's saved brightness, which `memory_.dimmed` tracks, and in
 * `slept_`. Watcher, sensor and ticker callbacks merely post to the queue, so state changes there
 * alone.
 */
#include "Power/DisplayController.hpp"

#include <cmath>

namespace velkaro {
namespace {

using Phase = LidDimMemory::Phase;

// Seconds between timer steps: about 8.3 ms when fast, half a second when slow.
constexpr double fastInterval = 1.0 / 120;
constexpr double slowInterval = 0.5;
// At 120 steps a second, one reading serves about 60 steps.
constexpr double externalCacheSeconds = 0.5;

} // namespace

// The constructor is private, which rules out `std::make_shared`. A shared owner is required
// because the callbacks are built with `weak_from_this`.
std::shared_ptr<DisplayController> DisplayController::make(Parts parts, MainQueue& queue,
                                                           std::function<Date()> clock) {
    return std::shared_ptr<DisplayController>(
        new DisplayController(std::move(parts), queue, std::move(clock)));
}

DisplayController::DisplayController(Parts parts, MainQueue& queue, std::function<Date()> clock)
    : parts_(std::move(parts)), queue_(queue), clock_(std::move(clock)) {}

void DisplayController::start(std::function<void()> onChange) {
    if (parts_.dimmer->saved()) {
        log_.info("putting back the brightness an earlier run left dark");
        // Stays true when the restore fails, so that a later `update` with the lid open does not
        // return early and the rules can try again.
        memory_.dimmed = !parts_.dimmer->restore();
    }
    if (!parts_.watcher) return;
    // The queue is captured by itself, not reached through the controller, so an event can still
    // be posted, and `onChange` called, after the controller is gone.
    parts_.watcher->start(
        [weak = weak_from_this(), &queue = queue_, onChange](std::optional<bool> lidClosed) {
            queue.post([weak, onChange, lidClosed] {
                if (auto self = weak.lock()) self->changed(lidClosed);
                if (onChange) onChange();
            });
        });
}

void DisplayController::changed(std::optional<bool> lidClosed) {
    // An event without a lid state is not equal to false, so it leaves `asleep_` alone, and the
    // last known lid state is used below.
    if (lidClosed == false) asleep_ = false;
    update(lidClosed.value_or(wanted_.lidClosed), wanted_.holding, wanted_.enabled, wanted_.fade, clock_());
}

void DisplayController::update(bool lidClosed, bool holding, bool enabled, bool fade, Date now) {
    wanted_ = {lidClosed, holding, enabled, fade};
    // Displays may have come or gone, so the next step that needs to know reads again.
    external_.reset();
    if (asleep_) {
        restoreSaved(); // nothing else while the machine sleeps
        return;
    }
    // Runs before the rules because it may step the fade, and the `fade_.phase` and
    // `memory_.dimmed` it leaves behind are used below.
    arm();
    if (!lidClosed) {
        // While armed, `step` is told of `slept_` and wakes the displays through an action of its
        // own.
        if (slept_ && !armed_) {
            parts_.sleeper->wakeDisplays();
            slept_ = false;
        }
        if (!memory_.dimmed && !memory_.lidClosedAt) return; // nothing to undo
    }

    auto inputs = parts_.reader->read();
    // The caller's values replace those just read, so the decision rests on the same state as
    // `wanted_`.
    inputs.lidClosed = lidClosed;
    inputs.holding = holding;
    inputs.level = parts_.dimmer->level();
    auto decision = DisplayRules::decide(inputs, enabled, memory_, now);
    // Stored before the actions run, since their outcomes are written into it.
    memory_ = decision.memory;

    for (const auto& action : decision.actions) {
        using Kind = DisplayAction::Kind;
        // The fade puts the brightness back itself when it ends.
        if (action.kind == Kind::restoreBuiltin && fade_.phase != Phase::idle) continue;
        log_.info(std::string(DisplayAction::name(action.kind)) + ": " + action.reason);
        switch (action.kind) {
        case Kind::sleepDisplays:
            sleepDisplays();
            break;
        case Kind::dimBuiltin:
            if (parts_.dimmer->dim()) {
                memory_.dimFailures = 0;
            } else {
                memory_.dimFailures += 1;
            }
            // Follows the saved value, not the result of `dim`: as long as a brightness is saved,
            // it still has to be put back.
            memory_.dimmed = parts_.dimmer->saved().has_value();
            break;
        case Kind::restoreBuiltin:
            memory_.dimmed = !parts_.dimmer->restore();
            break;
        }
    }
}

void DisplayController::willSleep() {
    asleep_ = true;
    disarm();
    fade_ = {};
    // Reset before the restore below, so that a failed restore remains noted in `dimmed`.
    memory_ = {};
    slept_ = false;
    if (parts_.dimmer->saved()) {
        log_.info("the computer goes to sleep: the brightness is put back");
        memory_.dimmed = !parts_.dimmer->restore();
    }
}

void DisplayController::stop() {
    if (parts_.watcher) parts_.watcher->stop();
    // The fade is disarmed before the brightness is put back; a step still waiting in the queue
    // then returns at once and cannot darken the display again.
    disarm();
    fade_ = {};
    restoreSaved();
    parts_.sleeper->stop();
}

void DisplayController::restoreSaved() {
    if (parts_.dimmer->saved()) memory_.dimmed = !parts_.dimmer->restore();
}

void DisplayController::sleepDisplays() {
    if (parts_.sleeper->sleepDisplays()) {
        // Noted on success alone, so a failed request leads to no wake-up later.
        slept_ = true;
    } else {
        log_.error("the request for display sleep failed");
    }
}

void DisplayController::arm() {
    if (!parts_.lid || !parts_.lid->available()) return; // without a sensor there is no fade
    const bool wantedFade = wanted_.enabled && wanted_.fade && wanted_.holding;
    if (wantedFade && !armed_) {
        armed_ = true;
        fade_.forgetAngles();
        parts_.lid->start([weak = weak_from_this(), &queue = queue_](double angle) {
            queue.post([weak, angle] {
                if (auto self = weak.lock()) self->step(angle);
            });
        });
    }
    if (!armed_) return;
    // Steps at once, so that changed wishes act without waiting for the sensor or the timer.
    step(parts_.lid->angle());
    // A fade no longer wanted is stepped until it is back at rest, and only then stopped.
    if (!wantedFade && fade_.phase == Phase::idle) disarm();
}

void DisplayController::disarm() {
    if (!armed_) return;
    // Makes steps already posted return without effect.
    armed_ = false;
    // Forgotten so that `setPoll` starts the timer after the next arming, even at the same rate.
    poll_.reset();
    if (parts_.ticker) parts_.ticker->tick(std::nullopt, {});
    parts_.lid->stop();
    if (parts_.trace) parts_.trace->finish();
}

bool DisplayController::externalDisplay(Date now) {
    // A reading taken at 100.0 serves at 100.4 but not at 100.5. The absolute difference also
    // drops it when the wall clock is set back: at 90.0 the distance is 10.
    if (external_ && std::abs(now - external_->at) < externalCacheSeconds) return external_->value;
    external_ = External{parts_.reader->read().external, now};
    return external_->value;
}

void DisplayController::step(std::optional<double> angle) {
    if (!armed_) return;
    const Date now = clock_();
    // Kept to undo the bookkeeping of a failed write and to tell the trace where the step began.
    const LidDimMemory before = fade_;

    LidDimInputs inputs{.angle = angle,
                        .enabled = wanted_.enabled && wanted_.fade,
                        .hasSensor = true,
                        .holding = wanted_.holding,
                        .lidClosed = wanted_.lidClosed,
                        .slept = slept_};
    // An idle fade with the lid open (or no angle) needs no reads.
    if (!(fade_.phase == Phase::idle && (!angle || *angle >= LidDimming::fadeStart))) {
        inputs.level = parts_.dimmer->level();
        inputs.saved = parts_.dimmer->saved();
        inputs.external = externalDisplay(now);
    }

    auto result = LidDimming::decide(inputs, fade_, now);
    fade_ = result.memory;
    for (const auto& note : result.notes)
        log_.info(note);

    // Stays empty unless a write succeeds, so the trace shows real writes, not intended ones.
    std::optional<float> written;
    for (const auto& action : result.actions) {
        using Kind = LidDimAction::Kind;
        switch (action.kind) {
        case Kind::save:
            parts_.dimmer->defaults().setReal(BuiltinDimmer::savedKey, static_cast<double>(action.value));
            break;
        case Kind::set:
            if (parts_.dimmer->set(action.value)) {
                written = action.value;
            } else {
                // Forget the write so the next step writes again.
                fade_.written = before.written;
                fade_.wroteAt = before.wroteAt;
                fade_.keys = before.keys;
            }
            break;
        case Kind::restore:
            (void)parts_.dimmer->restore();
            break;
        case Kind::sleepDisplays:
            sleepDisplays();
            break;
        case Kind::wakeDisplays:
            parts_.sleeper->wakeDisplays();
            slept_ = false;
            break;
        }
    }
    // Asked of the dimmer afterwards, whatever mix of saves and restores the step made.
    memory_.dimmed = parts_.dimmer->saved().has_value();
    trace(result, before.phase, angle, written, now);
    setPoll(result.poll);
}

void DisplayController::trace(const LidDimStep& result, Phase before, std::optional<double> angle,
                              std::optional<float> written, Date now) {
    auto* recorder = parts_.trace.get();
    if (!recorder) return;
    // One trace file covers one stretch of fast steps of a fade.
    if (result.poll == LidPoll::slow || (before == Phase::idle && fade_.phase == Phase::idle)) {
        recorder->finish();
        return;
    }
    // The step that brings a fast fade to rest still gets this far, because its phase before was
    // not idle.
    if (!recorder->isRecording()) return;
    recorder->trace()->add({.time = now,
                            .raw = angle,
                            .estimate = fade_.estimator.angle,
                            .target = result.target,
                            .written = written,
                            .read = parts_.dimmer->level()});
}

void DisplayController::setPoll(LidPoll poll) {
    // Steps call this each time; returning here keeps a running timer from being restarted at
    // every one.
    if (poll_ == poll) return;
    poll_ = poll;
    if (!parts_.ticker) return;
    parts_.ticker->tick(poll == LidPoll::fast ? fastInterval : slowInterval,
                        [weak = weak_from_this(), &queue = queue_] {
                            queue.post([weak] {
                                auto self = weak.lock();
                                // Tested when the queue runs the item, as the fade may have been
                                // disarmed since the tick. The angle is read at that moment too.
                                if (self && self->armed_ && self->parts_.lid)
                                    self->step(self->parts_.lid->angle());
                            });
                        });
}

} // namespace velkaro
