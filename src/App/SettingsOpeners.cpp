#include "App/SettingsOpeners.hpp"

#include "App/Scenes.hpp"
#include "UI/SettingsWidgets.hpp"

#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

namespace velkaro {

void SettingsAction::open() {
    if (!window_ && obtain_) window_ = &obtain_();
    if (window_) window_->open();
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
