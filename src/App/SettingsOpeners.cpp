/*
 * Opens the settings window, hands addresses to the desktop's opener, and brings a window to the
 * front in repeated attempts. Address opening blocks in `open`, so `openInBackground` runs it on
 * its own thread and returns only failures to the main queue. Front attempts are a chain of
 * delayed tasks, each scheduling the next.
 */
#include "App/SettingsOpeners.hpp"

#include "App/Scenes.hpp"
#include "Platform/EventLoop.hpp"
#include "UI/SettingsWidgets.hpp"
#include "UI/WindowActivation.hpp"

#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

#include <thread>

namespace velkaro {

void SettingsAction::open() {
    // The window is kept as a plain pointer, so it must outlive this action. With an empty
    // `obtain_`, opening does nothing.
    if (!window_ && obtain_) window_ = &obtain_();
    if (window_) window_->open();
}

std::optional<OpenFailure> DesktopAddress::open(const std::string& address, const CommandRunner& run) {
    const auto result = run({opener, address}, openSeconds);
    if (!result)
        return result.error() == std::errc::no_such_file_or_directory ? OpenFailure::noOpener : OpenFailure::notTaken;
    // A timeout is accepted whatever the exit status; an exit with status 3 in time gives
    // `notTaken`.
    if (result->timedOut || result->exitStatus == 0) return std::nullopt;
    return OpenFailure::notTaken;
}

void DesktopAddress::openInBackground(std::string address, TaskQueue& main, std::function<void(OpenFailure)> failed) {
    // The thread is detached and holds `main` by reference, so the queue must outlive a run of up
    // to `openSeconds`.
    std::thread([address = std::move(address), &main, failed = std::move(failed)] {
        nameThisThread("address opener");
        const CommandRunner run = [](const std::vector<std::string>& arguments, double seconds) {
            return runCommand(arguments, seconds, /*maxOutputBytes=*/0);
        };
        if (const std::optional<OpenFailure> why = open(address, run)) main.post([failed, why = *why] { failed(why); });
    }).detach();
}

PreferencesWindow::Front PreferencesWindow::of(QWidget& window) {
    QPointer<QWidget> held(&window);
    return Front{
        .inFront =
            [held] {
                return held && QGuiApplication::applicationState() == Qt::ApplicationActive && held->isActiveWindow();
            },
        .bring =
            [held] {
                // Not once the window was hidden, minimised or had the keyboard since it was
                // asked for: a retry never undoes what the user or the desktop did since.
                if (!held || !WindowActivation::stands(*held)) return;
                SettingsWidgets::bringToFront(*held);
            },
    };
}

void PreferencesWindow::bringFront(int attempt, MainQueue& main, Front front) {
    // Guards the index into `delays` and ends the chain: attempt 2 schedules 3, which returns
    // here.
    if (attempt < 0 || attempt >= attempts) return;
    main.postAfter(delays[attempt], [attempt, &main, front = std::move(front)] {
        // Attempt 0 skips this test and brings the window forward even if it is already in front.
        if (attempt >= 1 && front.inFront && front.inFront()) return;
        if (front.bring) front.bring();
        bringFront(attempt + 1, main, front);
    });
}

} // namespace velkaro
