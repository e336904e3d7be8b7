/*
 * Makes a widget appear to assistive tools as a single element that can be expanded and pressed.
 * `describe` has to come first: it registers the element that holds this state, and the setters
 * look it up again through the toolkit and do nothing when the widget has another kind of element.
 * Reading the titles back works through the general action interface instead, so it needs no such
 * element.
 */
#include "UI/Panel/RowAccessibility.hpp"

#include "UI/Accessibility.hpp"

#include <QAccessibleWidget>
#include <QWidget>

namespace velkaro {
namespace {

class RowElement final : public QAccessibleWidget {
  public:
    RowElement(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    [[nodiscard]] QString text(QAccessible::Text t) const override {
        // The toolkit's own description is passed along, so a text set on the widget is still
        // taken into account.
        if (t == QAccessible::Description && expanded)
            return Accessibility::Disclosure::description(*expanded, QAccessibleWidget::text(t));
        return QAccessibleWidget::text(t);
    }
    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (expanded) Accessibility::Disclosure::addStates(s, *expanded);
        return s;
    }
    // One element: the drawn parts inside are not told.
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] QAccessibleInterface* child(int /*index*/) const override { return nullptr; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* /*child*/) const override { return -1; }

    [[nodiscard]] QStringList actionNames() const override {
        // The action is listed as soon as a press is set, even if its `perform` is empty;
        // `doAction` then does nothing.
        return press ? QStringList{pressAction()} : QStringList{};
    }
    [[nodiscard]] QString localizedActionName(const QString& name) const override {
        if (!press || name != pressAction()) return {};
        // A press without a title falls back to the toolkit's name for the action.
        return press->title.isEmpty() ? QAccessibleWidget::localizedActionName(name) : press->title;
    }
    [[nodiscard]] QString localizedActionDescription(const QString& name) const override {
        return localizedActionName(name);
    }
    [[nodiscard]] QStringList keyBindingsForAction(const QString& /*name*/) const override { return {}; }
    void doAction(const QString& name) override {
        if (press && name == pressAction() && press->perform) press->perform();
    }

    // None means the row does not expand, which differs from false, a collapsed row: only the
    // latter adds disclosure states and wording.
    std::optional<bool> expanded;
    std::optional<RowAccessibility::Press> press;
};

// Null when the widget's interface is of another class or there is none.
RowElement* elementOf(QWidget& widget) { return dynamic_cast<RowElement*>(QAccessible::queryAccessibleInterface(&widget)); }

} // namespace

void RowAccessibility::describe(QWidget& widget, QAccessible::Role role) {
    // Interfaces are looked up in the cache before the toolkit's factories; the cache
    // deletes this one with the widget.
    QAccessible::registerAccessibleInterface(new RowElement(&widget, role));
}

void RowAccessibility::setExpanded(QWidget& widget, std::optional<bool> expanded) {
    RowElement* element = elementOf(widget);
    // Setting the same value again is not reported as a change.
    if (!element || element->expanded == expanded) return;
    // Stored before the change is reported, so that a reader asking in response gets the new
    // value.
    element->expanded = expanded;
    Accessibility::Disclosure::changed(widget);
}

void RowAccessibility::setPress(QWidget& widget, std::optional<Press> press) {
    // None takes the action away again. Unlike the expanded state, a new press is not reported.
    if (RowElement* element = elementOf(widget)) element->press = std::move(press);
}

QStringList RowAccessibility::actionTitles(QWidget& widget) {
    QStringList titles;
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&widget);
    QAccessibleActionInterface* actions = element ? element->actionInterface() : nullptr;
    if (!actions) return titles;
    for (const QString& name : actions->actionNames()) titles.push_back(actions->localizedActionName(name));
    return titles;
}

} // namespace velkaro
