#pragma once

#include <QImage>

#include <string>
#include <vector>

class QWidget;

namespace velkaro::PrefsShot {

struct Picture {
    std::string name;
    QImage image;
};

// The preferences' tabs in fixed states, each drawn at `ratio` device pixels per pixel,
// in the pinned style: "shortcuts-idle" (a recorded shortcut and a default),
// "shortcuts-recording" (the first row listening for keys) and "shortcuts-problem" (a
// refused shortcut and a cleared one).
[[nodiscard]] std::vector<Picture> pictures(double ratio);

// `widget` laid out at `width` and its height for that width, drawn on the window colour.
[[nodiscard]] QImage shot(QWidget& widget, int width, double ratio);

// The width of the preferences window's content.
inline constexpr int tabWidth = 480;

} // namespace velkaro::PrefsShot
