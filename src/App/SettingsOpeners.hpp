#pragma once

#include "Platform/ChildProcess.hpp"
#include "Platform/Queue.hpp"
#include "UI/Panel/Model/OpenFailure.hpp"

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace velkaro {

class SettingsWindow;

// Opens the settings window, which it obtains on the first opening and keeps. Main thread
// only.
class SettingsAction {
  public:
    using Obtain = std::function<SettingsWindow&()>;

    explicit SettingsAction(Obtain obtain) : obtain_(std::move(obtain)) {}

    // Shows the settings window.
    void open();

  private:
    Obtain obtain_;
    SettingsWindow* window_ = nullptr;
};

// Opening a web or mail address with the desktop's handler: xdg-open with the address as
// its one argument, never through a shell.
namespace DesktopAddress {

inline constexpr const char* opener = "/usr/bin/xdg-open";
// A handler still running after this long (a browser that xdg-open waits for) took it.
inline constexpr double openSeconds = 20.0;

// Why the handler did not take `address`; none when it did. `noOpener` when xdg-open is not
// installed; `notTaken` when it could not be started otherwise, ended by a signal, or ended
// with a status other than 0 (no handler, or the handler failed).
[[nodiscard]] std::optional<OpenFailure> open(const std::string& address, const CommandRunner& run);

// `open` on a thread of its own; `failed` runs on `main`, with why, when the handler did not
// take it.
void openInBackground(std::string address, TaskQueue& main, std::function<void(OpenFailure)> failed);

} // namespace DesktopAddress

// Bringing the settings window to the front, with retries: some window managers refuse to
// activate a window at once, or take a moment to map it.
namespace PreferencesWindow {

// The waits before attempts 0, 1 and 2, each after the step before it: attempts run at
// 0.0, 0.1 and 0.4 s.
inline constexpr double delays[] = {0.0, 0.1, 0.3};
inline constexpr int attempts = 3;

// How one window is brought to the front.
struct Front {
    // The application is active and the window is its active window.
    std::function<bool()> inFront;
    // Raises the window and asks for it to be activated.
    std::function<void()> bring;
};

// The front of `window`, held weakly: once the window is gone nothing is brought and it is
// never in front. It is brought only while the request that showed it stands
// (`WindowActivation::stands`): not once the window was hidden, minimised, unmapped or had
// the keyboard since.
[[nodiscard]] Front of(QWidget& window);

// Schedules attempt `attempt` on `main` after its wait. Each attempt brings the window
// forward and schedules the next one, except that from attempt 1 on an attempt that finds
// the window in front stops. Attempt 3 and later do nothing.
void bringFront(int attempt, MainQueue& main, Front front);

} // namespace PreferencesWindow

} // namespace velkaro
