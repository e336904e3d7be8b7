#pragma once

#include "SetupShot.hpp"

#include <QImage>

#include <string>
#include <vector>

class QWidget;

namespace velkaro {
class PreferencesForm;
class PreferencesView;
}

namespace velkaro::PrefsShot {

// The width of the preferences window.
inline constexpr int width = 480;

using Picture = SetupShot::Picture;

// The General, Notifications and Agents tabs in representative states, on fixed sample
// values, at the device-pixel ratio `ratio`: General with each of the three lines under
// the login switch, Notifications refused with a history and with every notice off,
// Agents with agents open, rules, hooks and other tools.
[[nodiscard]] std::vector<Picture> generalTabs(double ratio);

// The Shortcuts tab: "prefs-shortcuts-idle" (a recorded shortcut and a default),
// "prefs-shortcuts-recording" (the first row listening for keys) and
// "prefs-shortcuts-problem" (a refused shortcut and a cleared one).
[[nodiscard]] std::vector<Picture> shortcutTab(double ratio);

// The Battery and lid tab with the helper not set up ("prefs-lid-not-set-up"), ready (with
// the lid-angle sensor and the old admin entry, "prefs-lid-ready") and not responding after
// a repair, with an error and the limit off ("prefs-lid-not-responding"); the About tab with
// hooks and the helper to remove ("prefs-about") and with both steps done
// ("prefs-about-done").
[[nodiscard]] std::vector<Picture> lidAndAboutTabs(double ratio);

// The settings window's content, 480 × 500, with each of its six tabs chosen, on one set of
// sample values: "prefs-window-general", "-notifications", "-shortcuts", "-agents", "-lid"
// and "-about".
[[nodiscard]] std::vector<Picture> windowTabs(double ratio);

// Every picture of the program, at `ratio`.
[[nodiscard]] std::vector<Picture> pictures(double ratio);

// `widget` laid out at `width` and its height for that width, drawn on the window colour.
[[nodiscard]] QImage shot(QWidget& widget, int width, double ratio);
// `form` laid out at `width` and the height at which it shows whole, drawn on its window
// colour at `ratio`.
[[nodiscard]] QImage shot(PreferencesForm& form, int width, double ratio);
// `view` at its fixed size, drawn on its window colour at `ratio`.
[[nodiscard]] QImage shot(PreferencesView& view, double ratio);

} // namespace velkaro::PrefsShot
