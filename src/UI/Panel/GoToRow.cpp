/*
 * Wraps a row widget in a wider one that adds a highlight, a focus mark, a context menu and one
 * action. setAction() decides whether the row can be pressed and reached by Tab; mouse, key and
 * accessibility presses all end in perform_ with the current action. The pointer handlers share
 * underPointer_ and pressed_, both judged against rowRect(), so the bleed on either side does not
 * count.
 */
#include "UI/Panel/GoToRow.hpp"

#include "UI/Panel/FocusMark.hpp"
#include "UI/Panel/Model/PanelText.hpp"
#include "UI/Panel/PanelButtons.hpp"
#include "UI/Panel/RowAccessibility.hpp"
#include "UI/Shapes.hpp"
#include "UI/Ink.hpp"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace velkaro {

GoToRow::GoToRow(QWidget* row, double radius, std::function<void(const PanelAction&)> perform, QWidget* parent)
    : QWidget(parent), row_(row), radius_(radius), perform_(std::move(perform)) {
    RowAccessibility::describe(*this, QAccessible::ListItem);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Without tracking, moves arrive only with a button held, and passing from the row into the
    // bleed would not end the highlight.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus); // until it has an action
    FocusMark::track(*this);
    row_->setParent(this);
    // setParent() hides a widget, so it has to be shown again.
    row_->show();
}

void GoToRow::setAction(std::optional<PanelAction> action, const QString& spoken, const QString& help) {
    if (action != action_) {
        action_ = std::move(action);
        std::optional<RowAccessibility::Press> press;
        // The press reads action_ when it is performed rather than holding a copy; with no action,
        // an empty press is set.
        if (action_)
            press = RowAccessibility::Press{.title = QString::fromStdString(PanelText::title(*action_)), .perform = [this] {
                                                if (action_ && perform_) perform_(*action_);
                                            }};
        RowAccessibility::setPress(*this, std::move(press));
        setFocusPolicy(action_ ? Qt::TabFocus : Qt::NoFocus);
        update();
    }
    if (accessibleName() != spoken) setAccessibleName(spoken);
    if (toolTip() != help) setToolTip(help);
}

QRect GoToRow::rowRect() const {
    const int bleed = static_cast<int>(bleedWidth);
    // A width of 210 gives a row 200 wide starting at 5; a widget narrower than 10 gives width 0,
    // not a negative one.
    return {bleed, 0, std::max(0, width() - 2 * bleed), height()};
}

int GoToRow::heightForWidth(int width) const {
    const int inner = std::max(0, width - 2 * static_cast<int>(bleedWidth));
    return row_->hasHeightForWidth() ? row_->heightForWidth(inner) : row_->sizeHint().height();
}

QSize GoToRow::sizeHint() const {
    // Before the first layout the width may be 0, so the row's own hint plus the bleed on both
    // sides stands in for it.
    const int width = this->width() > 0 ? this->width() : row_->sizeHint().width() + 2 * static_cast<int>(bleedWidth);
    return {width, heightForWidth(width)};
}

void GoToRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    row_->setGeometry(rowRect());
}

void GoToRow::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The row is a child widget and paints after its parent, so the highlight lies behind it.
    if (showsHighlight())
        painter.fillPath(Shapes::continuousRoundedRect(QRectF(rect()), radius_),
                         Ink::faded(palette().color(QPalette::WindowText), highlightOpacity));
    FocusMark::paintInside(painter, *this, radius_); // the shape of the highlight, clear of the row's texts
}

void GoToRow::setUnderPointer(bool under) {
    if (under == underPointer_) return;
    underPointer_ = under;
    // Without an action there is no highlight to change; setAction() repaints when one arrives
    // under a resting pointer.
    if (action_) update();
}

void GoToRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setUnderPointer(rowRect().contains(event->position().toPoint()));
}

void GoToRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setUnderPointer(false);
    pressed_ = false;
}

void GoToRow::mouseMoveEvent(QMouseEvent* event) { setUnderPointer(rowRect().contains(event->position().toPoint())); }

void GoToRow::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton && rowRect().contains(event->position().toPoint());
    // A press with another button or in the bleed is left unaccepted and passes on to the parent.
    event->setAccepted(pressed_);
}

void GoToRow::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton && rowRect().contains(event->position().toPoint());
    // Cleared before the action runs, so each press performs it at most once.
    pressed_ = false;
    if (click && action_ && perform_) perform_(*action_);
}

void GoToRow::keyPressEvent(QKeyEvent* event) {
    if (!action_ || !PanelKeys::isActivation(*event)) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (perform_) perform_(*action_);
}

void GoToRow::contextMenuEvent(QContextMenuEvent* event) {
    if (!menu_) {
        // Ignoring the event lets a parent offer its own context menu.
        event->ignore();
        return;
    }
    menu_->popup(*this, event->globalPos());
}

} // namespace velkaro

