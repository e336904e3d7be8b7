/*
 * Keeps what a drawn widget tells assistive technologies in dynamic properties on the widget
 * itself, and answers queries from them through an Element held in the toolkit's accessibility
 * cache. describe() comes first: it writes the role and the leaf mark, then registers the Element
 * that the other calls rely on. The setters for value, hidden and expanded store their property,
 * then send an event when assistive technology is active. Because Element reads the properties at
 * each query, it needs no update of its own. The action is the exception: it is stored in the
 * Element.
 */
#include "UI/Accessibility.hpp"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

#include <optional>

namespace velkaro {
namespace {

constexpr const char* roleKey = "velkaro.accessibleRole";
constexpr const char* leafKey = "velkaro.accessibleLeaf";
constexpr const char* valueKey = "velkaro.accessibleValue";
constexpr const char* hiddenKey = "velkaro.accessibleHidden";
constexpr const char* expandedKey = "velkaro.accessibleExpanded"; // unset: opens nothing

bool flag(const QObject& object, const char* key) { return object.property(key).toBool(); }

// A widget as the element its properties describe.
class Element final : public QAccessibleWidget {
  public:
    // The base class takes the role at construction, so the role property has to be set before an
    // Element is made, as describe() does.
    explicit Element(QWidget* widget)
        : QAccessibleWidget(widget, static_cast<QAccessible::Role>(widget->property(roleKey).toInt())) {}

    // Read from the property each time, so a second describe() with another role takes effect on
    // the element already registered.
    [[nodiscard]] QAccessible::Role role() const override {
        return static_cast<QAccessible::Role>(widget()->property(roleKey).toInt());
    }
    [[nodiscard]] QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return widget()->property(valueKey).toString();
        // Applies while the expanded property is set; the toolkit's own description then follows
        // the state word instead of being replaced by it.
        if (const QVariant expanded = widget()->property(expandedKey); t == QAccessible::Description && expanded.isValid())
            return Accessibility::Disclosure::description(expanded.toBool(), QAccessibleWidget::text(t));
        return QAccessibleWidget::text(t);
    }
    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (flag(*widget(), hiddenKey)) s.invisible = true;
        if (const QVariant expanded = widget()->property(expandedKey); expanded.isValid())
            Accessibility::Disclosure::addStates(s, expanded.toBool());
        // Element takes the place of the toolkit's own button interface, and the plain widget base
        // knows nothing of checking, so a checkable button's states are added here.
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget()); button && button->isCheckable()) {
            s.checkable = true;
            s.checked = button->isChecked();
        }
        if (role() == QAccessible::ButtonMenu) s.hasPopup = true;
        return s;
    }
    [[nodiscard]] QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        // Put first, ahead of the toolkit's focus action, for clients that take the first name as
        // the main one.
        if (action) names.prepend(action->name);
        return names;
    }
    void doAction(const QString& name) override {
        if (action && name == action->name) {
            // A disabled widget ignores the action, but the call still ends here: the name is
            // ours, so the toolkit is not asked to handle it.
            if (widget()->isEnabled() && action->perform) action->perform();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
    [[nodiscard]] QStringList keyBindingsForAction(const QString& name) const override {
        return action && name == action->name ? QStringList{} : QAccessibleWidget::keyBindingsForAction(name);
    }

    // This, child() and indexOfChild() must agree, or a client walking the tree would meet
    // children that were not counted. All three ask tellsChildren() and otherwise answer 0, null
    // and -1.
    [[nodiscard]] int childCount() const override { return tellsChildren() ? QAccessibleWidget::childCount() : 0; }
    [[nodiscard]] QAccessibleInterface* child(int index) const override {
        return tellsChildren() ? QAccessibleWidget::child(index) : nullptr;
    }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override {
        return tellsChildren() ? QAccessibleWidget::indexOfChild(child) : -1;
    }

    struct Action {
        QString name;
        std::function<void()> perform;
    };
    std::optional<Action> action;

  private:
    [[nodiscard]] bool tellsChildren() const { return !flag(*widget(), leafKey) && !flag(*widget(), hiddenKey); }
};

// Tells an interface already made for `widget` that something changed.
void changed(QWidget& widget) {
    // Nothing is lost by skipping the event: the property is already written, and a client that
    // connects later reads it through Element.
    if (!QAccessible::isActive()) return;
    // A state change must travel as its own event type: the bridge to the desktop reads
    // the changed states from it.
    QAccessibleStateChangeEvent event(&widget, QAccessible::State{});
    QAccessible::updateAccessibility(&event);
}

} // namespace

void Accessibility::describe(QWidget& widget, QAccessible::Role role, bool leaf) {
    // Read before the role is written below, since that write makes the property valid. It keeps a
    // repeated describe() from registering a second Element for the same widget.
    const bool known = widget.property(roleKey).isValid();
    widget.setProperty(roleKey, static_cast<int>(role));
    widget.setProperty(leafKey, leaf);
    // Interfaces are looked up in the cache first, before the toolkit's own factories: the
    // element is found there for as long as the widget lives (the cache deletes it then).
    if (!known) QAccessible::registerAccessibleInterface(new Element(&widget));
}

void Accessibility::setValue(QWidget& widget, const QString& value) {
    // An unset value reads as an empty string, so setting an empty value on a widget that has none
    // sends no event.
    if (widget.property(valueKey).toString() == value) return;
    widget.setProperty(valueKey, value);
    changed(widget);
}

void Accessibility::setAction(QWidget& widget, const QString& name, std::function<void()> perform) {
    // The cast gives null when the widget's interface is not an Element, and the action is then
    // dropped, so describe() has to run before this.
    if (auto* element = dynamic_cast<Element*>(QAccessible::queryAccessibleInterface(&widget)))
        element->action = Element::Action{.name = name, .perform = std::move(perform)};
}

void Accessibility::setHidden(QWidget& widget, bool hidden) {
    if (flag(widget, hiddenKey) == hidden) return;
    widget.setProperty(hiddenKey, hidden);
    changed(widget);
}

void Accessibility::setExpanded(QWidget& widget, std::optional<bool> expanded) {
    // No value becomes an invalid QVariant, and setting a property to that removes it. Element
    // then finds isValid() false and tells neither expanded nor collapsed.
    const QVariant now = expanded ? QVariant(*expanded) : QVariant();
    if (widget.property(expandedKey) == now) return;
    widget.setProperty(expandedKey, now);
    Disclosure::changed(widget);
}

void Accessibility::Disclosure::addStates(QAccessible::State& states, bool expanded) {
    states.expandable = true;
    states.expanded = expanded;
    states.collapsed = !expanded;
}

QString Accessibility::Disclosure::description(bool expanded, const QString& rest) {
    const QString state = expanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed");
    return rest.isEmpty() ? state : state + QLatin1Char('\n') + rest;
}

void Accessibility::Disclosure::changed(QWidget& widget) {
    if (!QAccessible::isActive()) return;
    // The flags name the states that changed, not their new values. Opening or closing flips both
    // expanded and collapsed, so both are set; the values come from the element's state().
    QAccessible::State states;
    states.expandable = true;
    states.expanded = true;
    states.collapsed = true;
    QAccessibleStateChangeEvent state(&widget, states);
    QAccessible::updateAccessibility(&state);
    QAccessibleEvent described(&widget, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&described);
}

} // namespace velkaro
