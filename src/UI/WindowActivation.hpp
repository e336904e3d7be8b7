#pragma once

class QWidget;

namespace velkaro::WindowActivation {

// Asks the window manager to show the shown top-level `window` in front with the focus, on
// the user's behalf, the way a task bar asks (`_NET_ACTIVE_WINDOW` from a pager). That also
// brings back a window the desktop hid while the toolkit takes it for shown: a minimised one,
// and one that "show desktop" unmapped, for which the toolkit's own activation waits until it
// is mapped again, which the window manager never does. A window shown just now is asked for
// once the window manager manages it (it sets the window's WM_STATE); the wait ends with the
// window's hiding. Only on X11 (the xcb platform); elsewhere it does nothing. Main thread only.
void request(QWidget& window);

} // namespace velkaro::WindowActivation
