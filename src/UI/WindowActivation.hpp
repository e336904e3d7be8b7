#pragma once

class QWidget;

namespace velkaro::WindowActivation {

// Puts the shown top-level `window` back on screen where another X client unmapped it behind
// the toolkit's back and no window manager manages it since (withdrawn: in no frame of a
// window manager's and with no WM_STATE Normal or Iconic). The toolkit still takes such a
// window for shown, so its own show does nothing, and `request` would wait for a window manager
// that never comes. The native window is mapped as a client maps a withdrawn window: a window
// manager then manages it anew, as a window shown for the first time; without one it is on
// screen at once. The widget is neither hidden nor shown, so it keeps its content, its focus
// widget and its place. A window the desktop hid (minimised, "show desktop") is managed and
// left to `request`. Call it before showing the window again: a window shown just now that its
// window manager has not managed yet looks the same, and would be asked for twice (a window
// manager takes a second map request of a window it manages as none). Whether it mapped the
// window. Only on X11 (the xcb platform); elsewhere it does nothing. Main thread only.
bool mapWithdrawn(QWidget& window);

// Asks the window manager to show the shown top-level `window` in front with the focus, on
// the user's behalf, the way a task bar asks (`_NET_ACTIVE_WINDOW` from a pager). That also
// brings back a window the desktop hid while the toolkit takes it for shown: a minimised one,
// and one that "show desktop" unmapped, for which the toolkit's own activation waits until it
// is mapped again, which the window manager never does. A window that no window manager
// manages yet (shown just now) is asked for once one does: it frames the window or states it
// Normal; a window no window manager ever manages is not asked for. The request stands until
// the window is hidden, minimised (stated Iconic), unmapped by anyone (as "show desktop" does)
// or has the keyboard; then it is dropped, and a window not asked for yet is not asked for,
// so that a request never undoes what the user or the desktop did after it. Only on X11 (the
// xcb platform); elsewhere it does nothing. Main thread only.
void request(QWidget& window);

// Whether a request for `window` stands (see `request`): what retries of a request look at,
// so that they too leave alone a window the user or the desktop did something with since.
// False off X11.
[[nodiscard]] bool stands(const QWidget& window);

} // namespace velkaro::WindowActivation
