#pragma once

#include <QAccessible>
#include <QString>

class QWidget;

// What assistive technologies are told of our own drawn widgets, which the toolkit knows
// only as plain widgets: a role, a value, whether the widget is one element whose
// children are not told, and whether it is hidden with all it holds. Widgets the toolkit
// already describes (buttons, menus' buttons) need none of this. Main thread only.
namespace velkaro::Accessibility {

// `widget` becomes an element of `role`, named by its accessible name, in place of what
// the toolkit would make of it. A `leaf` hides its child widgets from assistive
// technologies. Call it before anything asks for the widget's element.
void describe(QWidget& widget, QAccessible::Role role, bool leaf);
// The value of a described element, read after its name ("While an agent is working").
void setValue(QWidget& widget, const QString& value);
// A hidden described element is invisible to assistive technologies, children and all,
// while it may still be drawn.
void setHidden(QWidget& widget, bool hidden);

} // namespace velkaro::Accessibility
