#pragma once

#include "Power/DisplayRules.hpp"

#include <functional>
#include <optional>

namespace velkaro {

// What the display controller needs of the system. Each has one system implementation
// and fakes in the tests. Handlers may be called on any thread: the controller moves
// every call onto its main queue itself. An object must stop calling its handler once it
// is stopped or destroyed.

// A snapshot of the displays and of the user's idle time. Fills `external`, `builtin`,
// `builtinAsleep` and `idleSeconds`; the other fields stay at their defaults. Never fails:
// displays that cannot be listed read as none.
class DisplayReading {
  public:
    virtual ~DisplayReading() = default;
    [[nodiscard]] virtual DisplayInputs read() = 0;
};

class DisplaySleeping {
  public:
    virtual ~DisplaySleeping() = default;
    // Asks for display sleep now; true when the request was accepted.
    virtual bool sleepDisplays() = 0;
    // Wakes the displays (the lid opened after display sleep); failures are logged.
    virtual void wakeDisplays() = 0;
    // Gives back a setting that display sleep had to change (DPMS switched on for it);
    // the display controller calls it when it stops.
    virtual void stop() = 0;
};

// Lid (clamshell) changes and display reconfigurations as events: the handler gets true
// when the lid closed, false when it opened, and nothing when the display set-up changed
// and the lid state is to be read again.
class DisplayWatching {
  public:
    using Handler = std::function<void(std::optional<bool> lidClosed)>;
    virtual ~DisplayWatching() = default;
    // Replaces any earlier registration.
    virtual void start(Handler onChange) = 0;
    virtual void stop() = 0;
};

// The lid-angle sensor.
class LidAngleReading {
  public:
    using Handler = std::function<void(double degrees)>;
    virtual ~LidAngleReading() = default;
    // A sensor was found; fixed for the life of the object.
    [[nodiscard]] virtual bool available() const = 0;
    // The angle in degrees now; none when the sensor is not started or does not answer.
    [[nodiscard]] virtual std::optional<double> angle() = 0;
    // Opens the sensor and delivers every angle it pushes. Does nothing without a sensor
    // or while started; a sensor that does not open leaves it stopped.
    virtual void start(Handler onPush) = 0;
    // Closes the sensor and drops the handler; nothing when not started.
    virtual void stop() = 0;
};

// The fade's repeating timer.
class LidTicking {
  public:
    using Handler = std::function<void()>;
    virtual ~LidTicking() = default;
    // Replaces the running timer with one that fires every `seconds`, first one interval
    // from now; with no interval it only stops the running one. Intervals below 0.1 s run
    // strictly, longer ones may be late by up to 50 ms.
    virtual void tick(std::optional<double> seconds, Handler handler) = 0;
};

} // namespace velkaro
