/*
 * Brings the application forward window by window, noting the active window before the loop
 * because activating the others can take the focus from it.
 */
#include "App/Updater.hpp"

#include <QApplication>
#include <QWidget>

namespace velkaro {

void Updater::activateApplication() {
    QWidget* active = QApplication::activeWindow();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window == active) continue;
        window->raise();
        window->activateWindow();
    }
    if (active) {
        active->raise();
        active->activateWindow();
    }
}

} // namespace velkaro
