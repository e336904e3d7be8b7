#pragma once

#include <QAccessible>
#include <QString>

class QWidget;

// What assistive technologies are told of our own drawn widgets, which the toolkit knows
// only as plain widgets: a role, a value, whether the widget is one element whose
// children are not told, and whether it is hidden with all it holds. Widgets the toolkit
// already describes (buttons, menus' buttons) need none of this. Main thread only.
namespace velkaro::Accessibility {

// `widget` becomes an element of `role`, named by its accessible name. A `leaf` hides its
// child widgets from assistive technologies.
void describe(QWidget& widget, QAccessible::Role role, bool leaf);
// The element's value, read after its name ("While an agent is working").
void setValue(QWidget& widget, const QString& value);
// A hidden element is invisible to assistive technologies, children and all, while it
// may still be drawn.
void setHidden(QWidget& widget, bool hidden);

} // namespace velkaro::Accessibility
