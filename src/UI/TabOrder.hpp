#pragma once

#include <QScrollArea>

// The order in which Tab and Shift+Tab go through the controls of a window's content: the
// order on screen, line by line from the top and from left to right within a line, whatever
// order the controls were made, moved or shown in. Controls whose middles lie within each
// other's height share a line. A control inside a scrolling area takes its place in the
// area's content as if it were not scrolled, within the area's own place, so that all of
// the area's controls come after what lies above the area and before what lies below it.
// The stops are the toolkit's: shown, enabled, taking the focus by Tab and standing in for
// no other control. Main thread only.
namespace velkaro::TabOrder {

// Gives the control after the one that has the focus (before it, when not `next`) the
// focus for Tab (or Shift+Tab), from the last round to the first and back, and scrolls every
// scrolling area it lies in so that it shows whole with the focus ring around it; one higher
// (or wider) than an area shows its start with the ring, the area filled from there. From a
// focus that is no stop (a control that is being hidden) it goes to the stop that follows
// its place; from a focus outside `scope` to the first stop (the last, when not `next`).
// False when `scope` has no stop to go to.
bool move(QWidget& scope, bool next);

// Scrolls every scrolling area that `control` lies in, up to `scope` and `scope` itself
// included, as `move` does for the control it reaches: so that it shows whole with the focus
// ring around it, or its start where it is higher (or wider) than an area. A text field shows
// whole, where the toolkit's own scrolling aims at its cursor and may leave the rest cut off.
// Where the control is placed now: call it once its layout has settled.
void bringIntoSight(QWidget& control, const QWidget& scope);

// A scrolling area within a scope whose Tab and Shift+Tab go by `move`: it leaves the
// scrolling to `move`. The toolkit's own area scrolls once more after `move` and centres a
// control higher than itself, hiding the start that `move` showed.
class ScrollArea : public QScrollArea {
  public:
    using QScrollArea::QScrollArea;

  protected:
    bool focusNextPrevChild(bool next) override;
};

} // namespace velkaro::TabOrder
