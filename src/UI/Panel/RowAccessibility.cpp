#include "UI/Panel/RowAccessibility.hpp"

#include <QAccessibleWidget>
#include <QWidget>

namespace velkaro {
namespace {

class RowElement final : public QAccessibleWidget {
  public:
    RowElement(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    [[nodiscard]] QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return value;
        return QAccessibleWidget::text(t);
    }
    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (expanded) {
            s.expandable = true;
            s.expanded = *expanded;
            s.collapsed = !*expanded;
        }
        return s;
    }
    // One element: the drawn parts inside are not told.
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] QAccessibleInterface* child(int /*index*/) const override { return nullptr; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* /*child*/) const override { return -1; }

    [[nodiscard]] QStringList actionNames() const override {
        return press ? QStringList{pressAction()} : QStringList{};
    }
    [[nodiscard]] QString localizedActionName(const QString& name) const override {
        if (!press || name != pressAction()) return {};
        return press->title.isEmpty() ? QAccessibleWidget::localizedActionName(name) : press->title;
    }
    [[nodiscard]] QString localizedActionDescription(const QString& name) const override {
        return localizedActionName(name);
    }
    [[nodiscard]] QStringList keyBindingsForAction(const QString& /*name*/) const override { return {}; }
    void doAction(const QString& name) override {
        if (press && name == pressAction() && press->perform) press->perform();
    }

    QString value;
    std::optional<bool> expanded;
    std::optional<RowAccessibility::Press> press;
};

RowElement* elementOf(QWidget& widget) { return dynamic_cast<RowElement*>(QAccessible::queryAccessibleInterface(&widget)); }

} // namespace

void RowAccessibility::describe(QWidget& widget, QAccessible::Role role) {
    // Interfaces are looked up in the cache before the toolkit's factories; the cache
    // deletes this one with the widget.
    QAccessible::registerAccessibleInterface(new RowElement(&widget, role));
}

void RowAccessibility::setValue(QWidget& widget, const QString& value) {
    RowElement* element = elementOf(widget);
    if (!element || element->value == value) return;
    element->value = value;
    if (!QAccessible::isActive()) return;
    QAccessibleValueChangeEvent event(&widget, value);
    QAccessible::updateAccessibility(&event);
}

void RowAccessibility::setExpanded(QWidget& widget, std::optional<bool> expanded) {
    RowElement* element = elementOf(widget);
    if (!element || element->expanded == expanded) return;
    element->expanded = expanded;
    if (!QAccessible::isActive()) return;
    QAccessible::State changed;
    changed.expandable = true;
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(&widget, changed);
    QAccessible::updateAccessibility(&event);
}

void RowAccessibility::setPress(QWidget& widget, std::optional<Press> press) {
    if (RowElement* element = elementOf(widget)) element->press = std::move(press);
}

QString RowAccessibility::value(QWidget& widget) {
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&widget);
    return element ? element->text(QAccessible::Value) : QString();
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
