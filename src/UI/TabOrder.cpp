#include "UI/TabOrder.hpp"

#include "UI/FocusRing.hpp"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <map>

namespace velkaro {
namespace {

// A control, or a scrolling area with the controls inside it, where it lies.
struct Placed {
    QRect place;
    QWidget* control = nullptr;
    std::vector<QWidget*> inside = {}; // of the area, unordered
    const QScrollArea* area = nullptr;
};

bool sameLine(const QRect& a, const QRect& b) {
    const auto within = [](int y, const QRect& r) { return y >= r.top() && y <= r.bottom(); };
    return within(a.center().y(), b) || within(b.center().y(), a);
}

// `placed` in screen order: by lines from the top, each line from left to right.
void arrange(std::vector<Placed>& placed) {
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.place.top() != b.place.top() ? a.place.top() < b.place.top()
                                              : a.place.left() < b.place.left();
    });
    auto line = placed.begin();
    while (line != placed.end()) {
        const QRect first = line->place;
        const auto end =
            std::find_if(line, placed.end(), [&](const Placed& p) { return !sameLine(first, p.place); });
        std::stable_sort(line, end,
                         [](const Placed& a, const Placed& b) { return a.place.left() < b.place.left(); });
        line = end;
    }
}

// Whether `at` is a scrolling area whose content is `control` or holds it.
QScrollArea* scrolling(QWidget* at, const QWidget& control) {
    auto* area = qobject_cast<QScrollArea*>(at);
    const QWidget* content = area ? area->widget() : nullptr;
    return content && (content == &control || content->isAncestorOf(&control)) ? area : nullptr;
}

// The outermost scrolling area between `control` and `level` that scrolls the control.
const QScrollArea* outermostArea(const QWidget& control, const QWidget& level) {
    const QScrollArea* outermost = nullptr;
    if (&control == &level) return outermost; // an area's content, placed within itself
    for (QWidget* at = control.parentWidget(); at && at != &level; at = at->parentWidget())
        if (const QScrollArea* area = scrolling(at, control)) outermost = area;
    return outermost;
}

// `controls`, all within `level` (the scope or an area's content), in screen order: each
// area takes the place of its viewport, and its controls follow one another there in the
// order of the area's content.
std::vector<QWidget*> inOrder(const QWidget& level, const std::vector<QWidget*>& controls) {
    std::vector<Placed> placed;
    std::map<const QScrollArea*, std::size_t> areas; // their entries in `placed`
    for (QWidget* control : controls) {
        const QScrollArea* area = outermostArea(*control, level);
        if (!area) {
            placed.push_back(
                {.place = QRect(control->mapTo(&level, QPoint()), control->size()), .control = control});
            continue;
        }
        auto [entry, added] = areas.emplace(area, placed.size());
        if (added)
            placed.push_back(
                {.place = QRect(area->viewport()->mapTo(&level, QPoint()), area->viewport()->size()),
                 .area = area});
        placed[entry->second].inside.push_back(control);
    }
    arrange(placed);
    std::vector<QWidget*> ordered;
    for (const Placed& p : placed) {
        if (p.control) {
            ordered.push_back(p.control);
            continue;
        }
        const std::vector<QWidget*> inside = inOrder(*p.area->widget(), p.inside);
        ordered.insert(ordered.end(), inside.begin(), inside.end());
    }
    return ordered;
}

bool isStop(const QWidget& widget, const QWidget& scope) {
    return (widget.focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !widget.focusProxy() &&
           widget.isVisibleTo(&scope) && widget.isEnabled();
}

// Room shown beside a control that is scrolled to, as the toolkit leaves it.
constexpr int context = 50;

// Where an area scrolled to `from` with `length` shown scrolls to along one direction: where
// it is when the control's `ringed` span shows whole, else the least scroll that shows the
// span with `context` beside it, as much of it as fits from its start.
int scrolled(int from, int length, int ringedStart, int ringedEnd) {
    if (ringedStart >= from && ringedEnd <= from + length) return from;
    const bool roomy = ringedEnd - ringedStart + 2 * context <= length;
    const int start = roomy ? ringedStart - context : ringedStart;
    const int end = roomy ? ringedEnd + context : ringedEnd;
    if (end - start > length || start < from) return start;
    return end - length;
}

} // namespace

void TabOrder::bringIntoSight(QWidget& control, const QWidget& scope) {
    for (QWidget* at = control.parentWidget(); at; at = at == &scope ? nullptr : at->parentWidget()) {
        QScrollArea* area = scrolling(at, control);
        if (!area) continue;
        constexpr int reach = FocusRing::reach;
        const QRect ringed = QRect(control.mapTo(area->widget(), QPoint()), control.size())
                                 .adjusted(-reach, -reach, reach, reach);
        const QSize shown = area->viewport()->size();
        QScrollBar& across = *area->horizontalScrollBar();
        QScrollBar& down = *area->verticalScrollBar();
        across.setValue(scrolled(across.value(), shown.width(), ringed.left(), ringed.right() + 1));
        down.setValue(scrolled(down.value(), shown.height(), ringed.top(), ringed.bottom() + 1));
    }
}

bool TabOrder::move(QWidget& scope, bool next) {
    QWidget* from = QApplication::focusWidget();
    if (from && !scope.isAncestorOf(from)) from = nullptr;
    std::vector<QWidget*> candidates;
    for (QWidget* widget : scope.findChildren<QWidget*>())
        if (widget == from || isStop(*widget, scope)) candidates.push_back(widget); // `from` for its place
    const std::vector<QWidget*> ordered = inOrder(scope, candidates);
    const auto count = static_cast<std::ptrdiff_t>(ordered.size());
    const auto at = std::find(ordered.begin(), ordered.end(), from);
    std::ptrdiff_t index = at == ordered.end() ? (next ? -1 : count) : at - ordered.begin();
    for (std::ptrdiff_t tried = 0; tried < count; ++tried) {
        index = ((next ? index + 1 : index - 1) % count + count) % count;
        QWidget* to = ordered[static_cast<std::size_t>(index)];
        if (!isStop(*to, scope)) continue; // `from`, no stop itself
        to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        bringIntoSight(*to, scope);
        return true;
    }
    return false;
}

bool TabOrder::ScrollArea::focusNextPrevChild(bool next) {
    return QWidget::focusNextPrevChild(next); // on to the scope's `move`, with no scroll of its own after
}

} // namespace velkaro
