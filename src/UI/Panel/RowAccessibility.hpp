#pragma once

#include <QAccessible>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// What assistive technologies are told of the agent list's rows: each row is one element
// of a role, named by its accessible name and described by its tool tip, whose child
// widgets are not told; it may open or close what it holds (told as a disclosure is, see
// `Accessibility::Disclosure`: its states, and "Expanded" or "Collapsed" before its tool tip)
// and offer one press action under a title of its own ("Go to Terminal"). Main thread only.
namespace velkaro::RowAccessibility {

struct Press {
    QString title; // empty: the toolkit's own name of a press ("Press")
    std::function<void()> perform;
};

// `widget` becomes such an element. Call it once, before anything asks for the widget's
// element; the element lives as long as the widget.
void describe(QWidget& widget, QAccessible::Role role);
// Whether what it holds is open; none for a row that holds nothing it opens.
void setExpanded(QWidget& widget, std::optional<bool> expanded);
// The one action it offers; none without a press.
void setPress(QWidget& widget, std::optional<Press> press);

// The titles of the actions offered by the element of `widget`, as assistive technologies
// read them.
[[nodiscard]] QStringList actionTitles(QWidget& widget);

} // namespace velkaro::RowAccessibility
