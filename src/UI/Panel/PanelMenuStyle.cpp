/*
 * Draws and measures menu items through Fusion, but first rewrites the style option where the
 * result should differ. A section title becomes a disabled plain item in both drawing and sizing,
 * so that its space fits its text. A checkable item is drawn by the base as an unmarked one, and
 * the check is then painted over it. Everything else goes to the base unchanged.
 */
#include "UI/Panel/PanelMenuStyle.hpp"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

#include <algorithm>

namespace velkaro {
namespace {

// Qt's `QMenu::addSection` makes a separator with text; a plain separator has none and keeps the
// base's line.
bool isSectionTitle(const QStyleOptionMenuItem& item) {
    return item.menuItemType == QStyleOptionMenuItem::Separator && !item.text.isEmpty();
}

// A section title as the item it is drawn as: a plain item that cannot be chosen.
QStyleOptionMenuItem asItem(const QStyleOptionMenuItem& title) {
    QStyleOptionMenuItem item = title;
    item.menuItemType = QStyleOptionMenuItem::Normal;
    // Without these flags the base paints no highlight under the pointer; the palette group below
    // greys the text.
    item.state &= ~(QStyle::State_Enabled | QStyle::State_Selected | QStyle::State_Sunken);
    item.checkType = QStyleOptionMenuItem::NotCheckable;
    item.checked = false;
    item.palette.setCurrentColorGroup(QPalette::Disabled);
    return item;
}

} // namespace

// Over Fusion, the base of the windows' style (`Rendering::style`), which bears no name of
// its own to make another from.
PanelMenuStyle::PanelMenuStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void PanelMenuStyle::apply(QMenu& menu) {
    auto* style = new PanelMenuStyle;
    // `QWidget::setStyle` takes no ownership, so the menu is made the style's parent and deletes
    // it.
    style->setParent(&menu);
    menu.setStyle(style);
}

void PanelMenuStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const {
    // The cast gives null for an option of another type, which then goes to the base untouched.
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element != CE_MenuItem || !item) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    if (isSectionTitle(*item)) {
        const QStyleOptionMenuItem title = asItem(*item);
        QProxyStyle::drawControl(element, &title, painter, widget);
        return;
    }
    if (item->checkType == QStyleOptionMenuItem::NotCheckable) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // Hides the checkable state from the base, which would otherwise draw its own box or dot
    // beneath the mark.
    QStyleOptionMenuItem plain = *item;
    plain.checkType = QStyleOptionMenuItem::NotCheckable;
    plain.checked = false;
    QProxyStyle::drawControl(element, &plain, painter, widget);
    if (!item->checked) return;
    // The check mark, centred in the check column at the item's start.
    const double column = std::max(item->rect.height() * 0.79, 21.0);
    // An item 20 high gives 15.8, raised to a column of 21, so the box is 19 wide and `side` is
    // 7.98; at 40 high the column is 31.6.
    const QRectF box(item->rect.left() + 2, item->rect.top(), column - 2, item->rect.height());
    const double side = std::min(box.width(), box.height()) * 0.42;
    const QPointF centre = box.center();
    QPainterPath mark;
    // With y growing downwards, a short stroke falls to the low point and a longer one rises to
    // the right.
    mark.moveTo(centre + QPointF(-side * 0.5, 0.0));
    mark.lineTo(centre + QPointF(-side * 0.12, side * 0.4));
    mark.lineTo(centre + QPointF(side * 0.55, -side * 0.5));
    const bool selected = (item->state & State_Selected) && (item->state & State_Enabled);
    const QColor ink = item->palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (item->direction == Qt::RightToLeft) {
        // Mirrors the mark within the item: x becomes left + right + 1 - x. As `QRect::right()` is
        // left + width - 1, an item from 0 of width 100 maps x = 2 to 98.
        painter->translate(item->rect.left() + item->rect.right() + 1, 0);
        painter->scale(-1, 1);
    }
    painter->drawPath(mark);
    painter->restore();
}

QSize PanelMenuStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                       const QWidget* widget) const {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (type != CT_MenuItem || !item || !isSectionTitle(*item))
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    // Sized as the menu sizes an item of that text.
    const QStyleOptionMenuItem title = asItem(*item);
    // The size passed in was worked out for a separator, so the title's text is measured here
    // instead.
    const QSize text(item->fontMetrics.boundingRect(QRect(), Qt::TextSingleLine, item->text).width(),
                     item->fontMetrics.height());
    return QProxyStyle::sizeFromContents(type, &title, text, widget);
}

} // namespace velkaro
