#pragma once

// Finding the widgets of a view under test by what the user sees: the text of a button,
// a check box or a label, among the visible ones.
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <set>
#include <string>
#include <vector>

namespace velkaro::testing {

template <class W> std::vector<W*> visible(const QWidget& root) {
    std::vector<W*> found;
    for (W* widget : root.findChildren<W*>())
        if (widget->isVisibleTo(&root)) found.push_back(widget);
    return found;
}

// The visible button (push button, check box, tool button) with exactly this text; null
// when none is.
inline QAbstractButton* button(const QWidget& root, const QString& text) {
    for (QAbstractButton* b : visible<QAbstractButton>(root))
        if (b->text() == text) return b;
    return nullptr;
}

// The texts of the visible labels, in creation order.
inline std::vector<std::string> labels(const QWidget& root) {
    std::vector<std::string> texts;
    for (const QLabel* label : visible<QLabel>(root))
        if (!label->text().isEmpty()) texts.push_back(label->text().toStdString());
    return texts;
}

inline bool hasLabel(const QWidget& root, const std::string& text) {
    for (const auto& shown : labels(root))
        if (shown == text) return true;
    return false;
}

// The controls a user acts on that are shown and enabled under `root`: buttons, pickers, text
// fields and steppers (not the text field inside a stepper, which stands in for it).
inline std::set<QWidget*> shownControls(const QWidget& root) {
    std::set<QWidget*> controls;
    for (QWidget* found : root.findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(found) || qobject_cast<QComboBox*>(found) ||
                             qobject_cast<QLineEdit*>(found) || qobject_cast<QAbstractSpinBox*>(found);
        if (control && !found->focusProxy() && found->isVisibleTo(&root) && found->isEnabled()) controls.insert(found);
    }
    return controls;
}

// A control as a failure names it.
inline std::string described(const QWidget* control) {
    if (!control) return "nothing";
    QString name = control->accessibleName();
    if (const auto* b = qobject_cast<const QAbstractButton*>(control); b && name.isEmpty()) name = b->text();
    return std::string(control->metaObject()->className()) + " \"" + name.toStdString() + "\" " +
           control->objectName().toStdString();
}

// Whether `b` comes after `a` as one reads a window: on the same line (their heights overlap)
// to its right, else below it.
inline bool readsAfter(const QRect& a, const QRect& b) {
    const bool sameLine = a.top() <= b.bottom() && b.top() <= a.bottom();
    return sameLine ? b.left() > a.left() : b.top() > a.top();
}

// The controls that `key` (Tab or Shift+Tab) goes through from `start`, which it gives the
// focus first, until the focus comes back to it; at most 200.
inline std::vector<QWidget*> walk(QWidget& start, Qt::Key key) {
    start.setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> stops;
    for (int press = 0; press < 200; ++press) {
        QTest::keyClick(QApplication::focusWidget(), key);
        QWidget* focus = QApplication::focusWidget();
        if (!focus || focus == &start) break;
        stops.push_back(focus);
    }
    return stops;
}

// Whether the focus ring (`FocusRing`) shows under `top`, and whole: no parent of it cuts it.
inline bool focusRingShownWhole(const QWidget& top) {
    QCoreApplication::processEvents(); // the ring follows the focus once what changed has settled
    for (const QWidget* ring : top.findChildren<QWidget*>(QStringLiteral("focus-ring"))) {
        if (!ring->isVisibleTo(&top)) continue;
        const QRect whole(ring->mapTo(&top, QPoint()), ring->size());
        for (const QWidget* at = ring->parentWidget(); at && at != &top; at = at->parentWidget())
            if (!QRect(at->mapTo(&top, QPoint()), at->size()).contains(whole)) return false;
        return top.rect().contains(whole);
    }
    return false;
}

// Whether the focus ring (`FocusRing`) shows under `top` as much of it as fits, from its top
// edge: whole where it fits in what its parents show of it, else filling that from its top
// edge down. Across, it shows whole.
inline bool focusRingShownFromItsTop(const QWidget& top) {
    QCoreApplication::processEvents(); // the ring follows the focus once what changed has settled
    for (const QWidget* ring : top.findChildren<QWidget*>(QStringLiteral("focus-ring"))) {
        if (!ring->isVisibleTo(&top)) continue;
        const QRect whole(ring->mapTo(&top, QPoint()), ring->size());
        QRect room = top.rect(); // what the ring's parents show
        for (const QWidget* at = ring->parentWidget(); at && at != &top; at = at->parentWidget())
            room &= QRect(at->mapTo(&top, QPoint()), at->size());
        const bool across = whole.left() >= room.left() && whole.right() <= room.right();
        const bool filled = whole.top() == room.top() && whole.bottom() > room.bottom();
        return across && (room.contains(whole) || filled);
    }
    return false;
}

// Runs the deletions that closing and page changes left for the loop.
inline void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace velkaro::testing
