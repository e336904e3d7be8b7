#pragma once

// Finding the widgets of a view under test by what the user sees: the text of a button,
// a check box or a label, among the visible ones.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QWidget>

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

// Runs the deletions that closing and page changes left for the loop.
inline void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace velkaro::testing
