#include "App/SettingsOpeners.hpp"

#include "App/Scenes.hpp"
#include "UI/SettingsWidgets.hpp"

#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

#include <thread>

namespace velkaro {

void SettingsAction::open() {
    if (!window_ && obtain_) window_ = &obtain_();
    if (window_) window_->open();
}

bool DesktopAddress::open(const std::string& address, const CommandRunner& run) {
    const auto result = run({opener, address}, openSeconds);
    if (!result) return false;
    if (result->timedOut) return true;
    return result->exitStatus == 0;
}

void DesktopAddress::openInBackground(std::string address, TaskQueue& main, std::function<void()> failed) {
    std::thread([address = std::move(address), &main, failed = std::move(failed)] {
        const CommandRunner run = [](const std::vector<std::string>& arguments, double seconds) {
            return runCommand(arguments, seconds, /*maxOutputBytes=*/0);
        };
        if (!open(address, run)) main.post(failed);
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
                if (!held) return;
                SettingsWidgets::bringToFront(*held);
            },
    };
}

void PreferencesWindow::bringFront(int attempt, MainQueue& main, Front front) {
    if (attempt < 0 || attempt >= attempts) return;
    main.postAfter(delays[attempt], [attempt, &main, front = std::move(front)] {
        if (attempt >= 1 && front.inFront && front.inFront()) return;
        if (front.bring) front.bring();
        bringFront(attempt + 1, main, front);
    });
}

} // namespace velkaro
