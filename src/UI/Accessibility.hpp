#pragma once

#include <QAccessible>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// What assistive technologies are told of our own drawn widgets, which the toolkit knows
// only as plain widgets: a role, a value, whether the widget is one element whose
// children are not told, whether it is hidden with all it holds, whether what it shows and
// hides is shown, and an action that does what a click does. A described button that can
// be checked tells whether it is; a menu's button tells that it opens one. Widgets the
// toolkit already describes whole need none of this. Main thread only.
namespace velkaro::Accessibility {

// `widget` becomes an element of `role`, named by its accessible name, in place of what
// the toolkit would make of it. A `leaf` hides its child widgets from assistive
// technologies. Call it before anything asks for the widget's element.
void describe(QWidget& widget, QAccessible::Role role, bool leaf);
// The value of a described element, read after its name ("While an agent is working").
void setValue(QWidget& widget, const QString& value);
// The action `name` (one of `QAccessibleActionInterface`'s, "Toggle", "ShowMenu") that the
// described element offers besides taking the focus, and what it does.
void setAction(QWidget& widget, const QString& name, std::function<void()> perform);
// A hidden described element is invisible to assistive technologies, children and all,
// while it may still be drawn.
void setHidden(QWidget& widget, bool hidden);
// Whether what the described element shows and hides (a disclosure's) is shown; none for an
// element that opens nothing. See `Disclosure`.
void setExpanded(QWidget& widget, std::optional<bool> expanded);

// How an element tells whether what it shows and hides is shown: by the states expandable
// and expanded or collapsed, and by its description, which starts with "Expanded" or
// "Collapsed" (what else describes it follows on a line of its own). The toolkit's bridge
// to AT-SPI drops a change of any state but checked, active and enabled; a change of the
// description it passes on, so a screen reader hears each opening and closing.
namespace Disclosure {
void addStates(QAccessible::State& states, bool expanded);
[[nodiscard]] QString description(bool expanded, const QString& rest);
// Tells assistive technologies that the element of `widget` opened or closed.
void changed(QWidget& widget);
} // namespace Disclosure

} // namespace velkaro::Accessibility
