#pragma once

#include <QPainterPath>
#include <QPalette>
#include <QRectF>

class QMenu;
class QPainter;
class QWidget;

// The mark of keyboard focus on the panel's controls: a 2-pixel ring around the control's
// shape, in the brand colour on a light palette and in a lighter brand on a dark one, so that
// it stands out at least 3:1 from the panel and from a row's highlight in either. Controls
// keep it clear of what they draw (`room`). A control shows it only while it has a focus
// the keyboard gave it (Tab, Shift+Tab, a shortcut), never one that a click or the window's
// activation gave it; a menu the control opened and closed again leaves the mark as it was,
// also through the window's activation that follows on X11 while a key was the last input.
// The keyboard gave a focus when it came for Tab, Shift+Tab or a shortcut and the last input
// before it was a key press, not a press of a mouse button, a touch or a pen: the toolkit
// also gives the focus "for Tab" when it moves it off a control that hides. A key pressed on
// a control that has the focus, however it came, marks it too (an arrow key on a tab bar that
// a click focused), unless it is a modifier alone or Tab, which only leaves the control.
// Main thread only.
namespace velkaro::FocusMark {

// How far a control reaches beyond what it draws (a text, a row) to hold the mark, drawn
// inside its edge, clear of it.
inline constexpr int room = 4;

// The mark's colour on `palette`.
[[nodiscard]] QColor colour(const QPalette& palette);

// From now on the focus of `control` is followed for `shows`; the control is drawn again
// when its focus comes and goes. Also for controls outside the panel that draw a mark of
// their own.
void track(QWidget& control);

// Whether `control` (followed with `track`) shows the mark now.
[[nodiscard]] bool shows(const QWidget& control);

// Gives `control` the focus in place of one that goes, as Tab would: it shows the mark when
// the last input was a key press, also when the focus reaches it only as its window is
// activated again (on X11 the window is inactive for a moment after a menu closed).
void handOver(QWidget& control);

// Marks `control`, which has the focus already, as if the keyboard had given it: Tab
// pressed where it would start at the control that has an unmarked focus.
void markInPlace(QWidget& control);

// From now on `menu` opens with its first item that can be chosen highlighted when a key
// press, not the mouse, was the last input: the first Enter then chooses it.
void highlightFirstForKeys(QMenu& menu);

// Draws the mark centred on the outline of `shape`, its corners rounded by `radius`.
void paint(QPainter& painter, const QRectF& shape, double radius, const QPalette& palette);

// Draws the mark inside the whole of `control` when it shows it, corners rounded by `radius`,
// left out where it would come within 1 pixel of `keepClear` (a logo's state ring near the
// control's edge), in the control's coordinates.
void paintInside(QPainter& painter, const QWidget& control, double radius, const QPainterPath& keepClear = {});

} // namespace velkaro::FocusMark
