#pragma once

class QWidget;

// The focus mark of the settings window's and the setup window's controls, which the style
// marks too faintly: a ring 2 pixels wide around the control that has a focus the keyboard
// gave it (as `FocusMark::shows` decides), 1 pixel clear of the control's edge, in the focus
// mark's colour, so that it stands at least 3:1 from the window and its sections in either
// scheme and apart from the control's own frame. The ring is drawn over the nearest of the
// control's parents that holds it whole, scrolls with the control, follows it as it moves,
// and is hidden from assistive technologies. A tab bar draws its own mark. Main thread only.
namespace velkaro::FocusRing {

// How far the ring reaches beyond the control's edge.
inline constexpr int reach = 3;

// From now on the focus within `scope` is followed and ringed, for as long as `scope` lives.
void follow(QWidget& scope);

} // namespace velkaro::FocusRing
