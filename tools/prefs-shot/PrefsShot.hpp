#pragma once

#include <QImage>

#include <string>
#include <vector>

class QWidget;

namespace velkaro {
class PreferencesForm;
}

namespace velkaro::PrefsShot {

// The width of the preferences window.
inline constexpr int width = 480;

struct Picture {
    std::string name; // a file name without the ratio and extension
    QImage image;
};

// The General, Notifications and Agents tabs in representative states, on fixed sample
// values, at the device-pixel ratio `ratio`: General with each of the three lines under
// the login switch, Notifications refused with a history and with every notice off,
// Agents with agents open, rules, hooks and other tools.
[[nodiscard]] std::vector<Picture> generalTabs(double ratio);

// The Shortcuts tab: "prefs-shortcuts-idle" (a recorded shortcut and a default),
// "prefs-shortcuts-recording" (the first row listening for keys) and
// "prefs-shortcuts-problem" (a refused shortcut and a cleared one).
[[nodiscard]] std::vector<Picture> shortcutTab(double ratio);

// Every picture of the program, at `ratio`.
[[nodiscard]] std::vector<Picture> pictures(double ratio);

// `widget` laid out at `width` and its height for that width, drawn on the window colour.
[[nodiscard]] QImage shot(QWidget& widget, int width, double ratio);
// `form` laid out at `width` and the height at which it shows whole, drawn on its window
// colour at `ratio`.
[[nodiscard]] QImage shot(PreferencesForm& form, int width, double ratio);

} // namespace velkaro::PrefsShot
