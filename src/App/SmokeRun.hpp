#pragma once

#include "App/SmokeTest.hpp"
#include "App/StateAggregator.hpp"

#include <QObject>

#include <functional>
#include <memory>

class QImage;
class QWidget;

namespace velkaro {

class StatusItem;

// The smoke run once the application object exists: its inert parts, its timers, the
// scripted steps of its user interface and its end. Main thread only.
namespace SmokeTest {

// The state hub's parts for the run: its own settings, a sleep-flag controller over the
// inert helper, service and administrator entry, `NoPower`, `NoHotKeys`, `NoLoginItem`, a
// notice function that does nothing, and no display controller, notifier, host finder,
// sleep timer, assertion listing or keyboard layouts. `main` and `settings` must outlive
// them.
[[nodiscard]] AggregatorParts parts(MainQueue& main, std::shared_ptr<UserDefaults> settings);

// The tick timer every 0.1 s, and the end timer, which ends the run `seconds()` after
// `prepare`, however long the launch took: with `finish()` once the launch has come, the
// steps it started have come to their ends and the engine gave its first sample, so that a
// machine that slows the launch down makes the run longer, never its steps unrun; and with
// `finish()` anyway once the run loop has ticked 600 times (a minute of a healthy loop) past
// that time. Both are `QTimer`s on the main thread, so they fire in nested loops (open
// menus, modal dialogs) too. Call once the application object exists.
void scheduleTimers();

// What the steps act on; each must outlive the run.
struct Launched {
    std::shared_ptr<StateAggregator> hub;
    StatusItem* statusItem = nullptr; // none: no status item
    std::function<void()> openSettings; // selects a tab and shows the settings window
    MainQueue& main;                    // for the panel
};

// Called by the application delegate once launching has finished, in place of its own
// launch work: counts the hub's announcements, gives the status item the tool tip "agent
// zumbrel smoke test", swallows every mouse press and release of the application, and
// schedules the steps: at 1.0 s the icon is hidden, and shown again once it has gone; the
// step ends once the tray shows it again (placed there, where the tray tells where its icons
// are). Preferences open at 2.4 s, a step that ends once the display server shows the
// window. The panel shows at `seconds() - 6` s (runs of 12 s or more; shorter ones skip
// it). A step still waiting when the run ends has failed. On a desktop without a tray the
// icon step does not run; without a status item, or with its icon left out of a tray, it is
// skipped.
void appDidLaunch(const Launched& launched);

// Ends the run: takes the measurements and what the main thread knows (whether a tray was
// there among it), shuts the hub
// down, removes the run's settings file, prints the report line on standard output and
// ends the process with `_exit`: status 0 when healthy, else 1. Never returns.
[[noreturn]] void finish();

// Where the panel step saves a picture of the panel window's contents once it has shown
// it, named by the environment variable VELKARO_SMOKE_PANEL_PNG; nothing when it is unset.
inline constexpr const char* panelPictureVariable = "VELKARO_SMOKE_PANEL_PNG";

// An application-wide filter that swallows mouse presses, releases and double clicks of
// every button, counting each press on `count` (a double click is the second press's own
// event, which comes after that press).
class ClickSwallower final : public QObject {
  public:
    explicit ClickSwallower(std::function<void()> count) : count_(std::move(count)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void()> count_;
};

// Whether the image has a pixel that is not fully transparent.
[[nodiscard]] bool hasVisiblePixel(const QImage& image);

} // namespace SmokeTest
} // namespace velkaro
