#pragma once

#include "Platform/Clocks.hpp"
#include "Platform/Log.hpp"
#include "Platform/Queue.hpp"
#include "Power/BuiltinDimmer.hpp"
#include "Power/DisplayRules.hpp"
#include "Power/DisplaySystem.hpp"
#include "Power/DisplayTrace.hpp"
#include "Power/LidDimming.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace velkaro {

// Keeps the built-in display dark while the machine is held awake with its lid closed,
// fades its brightness with the lid angle while the lid closes, and puts the brightness
// back when the lid opens, the hold ends, the machine goes to sleep, the application
// quits, and at the start after a run that left it dark. Lives on the main queue; every
// operation must be called there. The callbacks of the watcher, the sensor and the timer
// hold the controller weakly.
class DisplayController : public std::enable_shared_from_this<DisplayController> {
  public:
    struct Parts {
        std::unique_ptr<DisplayReading> reader;
        std::unique_ptr<DisplaySleeping> sleeper;
        std::unique_ptr<BuiltinDimmer> dimmer;
        std::unique_ptr<DisplayWatching> watcher{};    // optional
        std::unique_ptr<LidAngleReading> lid{};        // optional
        std::unique_ptr<LidTicking> ticker{};          // optional
        std::unique_ptr<DisplayTraceRecorder> trace{}; // optional
    };
    // The arguments of the last `update`.
    struct Wanted {
        bool lidClosed = false;
        bool holding = false;
        bool enabled = false; // keep the display dark under a closed lid
        bool fade = false;    // fade the brightness as the lid closes
        bool operator==(const Wanted&) const = default;
    };

    // `clock` gives the current wall date for the watcher's updates and the fade's steps.
    [[nodiscard]] static std::shared_ptr<DisplayController> make(Parts parts, MainQueue& queue,
                                                                 std::function<Date()> clock);
    DisplayController(const DisplayController&) = delete;
    DisplayController& operator=(const DisplayController&) = delete;

    // Puts back a brightness an earlier run left dark, then starts the watcher. Its
    // events update the controller and then call `onChange` (also after the controller
    // is gone). Once, after construction.
    void start(std::function<void()> onChange);
    // The main entry, after every sample and hold change: the clamshell state, whether
    // the machine is held awake, the two settings and the snapshot's time.
    void update(bool lidClosed, bool holding, bool enabled, bool fade, Date now);
    // The machine is about to sleep: the fade stops, both memories are reset and the
    // brightness is put back. Until the lid opens or `screensWoke()`, `update` only puts
    // the brightness back.
    void willSleep();
    // The screens woke after system sleep.
    void screensWoke() { asleep_ = false; }
    // The application quits: the watcher and the fade stop, the brightness is put back and
    // display sleep gives back what it changed (`DisplaySleeping::stop`).
    void stop();

    [[nodiscard]] const Wanted& wanted() const { return wanted_; }
    [[nodiscard]] const DisplayMemory& memory() const { return memory_; }
    [[nodiscard]] const LidDimMemory& fade() const { return fade_; }
    [[nodiscard]] bool armed() const { return armed_; }
    [[nodiscard]] std::optional<LidPoll> poll() const { return poll_; }
    [[nodiscard]] bool slept() const { return slept_; }
    [[nodiscard]] bool asleep() const { return asleep_; }
    // Whether its lid-angle reader found a sensor; false without a reader.
    [[nodiscard]] bool lidAngleAvailable() const { return parts_.lid && parts_.lid->available(); }

  private:
    DisplayController(Parts parts, MainQueue& queue, std::function<Date()> clock);

    void changed(std::optional<bool> lidClosed);
    void arm();
    void disarm();
    void step(std::optional<double> angle);
    bool externalDisplay(Date now);
    // Puts a saved brightness back, if any, and notes whether one is still owed.
    void restoreSaved();
    void sleepDisplays();
    void trace(const LidDimStep& result, LidDimMemory::Phase before, std::optional<double> angle,
               std::optional<float> written, Date now);
    void setPoll(LidPoll poll);

    Parts parts_;
    MainQueue& queue_;
    std::function<Date()> clock_;
    DisplayMemory memory_{};
    LidDimMemory fade_{};
    Wanted wanted_{};
    bool armed_ = false;
    std::optional<LidPoll> poll_{};
    bool slept_ = false;
    bool asleep_ = false;
    struct External {
        bool value = false;
        Date at = 0;
    };
    std::optional<External> external_{};
    Logger log_{"Display"};
};

} // namespace velkaro
