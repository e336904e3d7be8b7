/*
 * Draws and drives the row that folds idle groups in and out. A click, whether from the pointer, a
 * key or an assistive technology, ends in the button's clicked signal, which calls the callback
 * and changes nothing in the row itself. The owner answers through setExpanded, which updates the
 * stored state, the accessible state and the animated turn; paintEvent reads the turn's current
 * value for the chevron.
 */
#include "UI/Panel/MoreIdleRow.hpp"

#include "UI/Ink.hpp"
#include "UI/Panel/AgentRowView.hpp"
#include "UI/Panel/FocusMark.hpp"
#include "UI/Panel/GoToRow.hpp"
#include "UI/Panel/Model/AgentListLayout.hpp"
#include "UI/Panel/PanelButtons.hpp"
#include "UI/Panel/RowAccessibility.hpp"
#include "UI/PanelFonts.hpp"
#include "UI/Shapes.hpp"
#include "UI/SymbolIcons.hpp"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>

namespace velkaro {
namespace {

namespace Layout = AgentListLayout;

constexpr double ellipsisSide = 14; // the glyph's box: three dots about 10.5 across

} // namespace

MoreIdleRow::MoreIdleRow(PanelContext& context, std::function<void()> onToggle, QWidget* parent)
    : QAbstractButton(parent), context_(context), turn_(std::make_unique<AnimatedValue>(*this, 0.0, context.ticker())) {
    RowAccessibility::describe(*this, QAccessible::Button);
    RowAccessibility::setExpanded(*this, false);
    RowAccessibility::setPress(*this, RowAccessibility::Press{.title = {}, .perform = [this] { click(); }});
    setFont(PanelFonts::font(PanelFonts::Style::body));
    setFocusPolicy(Qt::TabFocus);
    FocusMark::track(*this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QObject::connect(this, &QAbstractButton::clicked, this, [onToggle = std::move(onToggle)] {
        if (onToggle) onToggle();
    });
}

MoreIdleRow::~MoreIdleRow() = default;

void MoreIdleRow::setTitle(const QString& title) {
    if (title == text()) return;
    setText(title);
    setAccessibleName(title);
    update();
}

void MoreIdleRow::setExpanded(bool expanded, const std::optional<Timing>& timing) {
    // The target is compared, not the current value, so repeating the same request halfway through
    // a turn neither restarts it nor makes it jump.
    if (expanded == expanded_ && turn_->target() == (expanded ? 1.0 : 0.0)) return; // a running turn goes on
    expanded_ = expanded;
    RowAccessibility::setExpanded(*this, expanded);
    if (timing && !context_.reduceMotion())
        turn_->animateTo(expanded ? 1.0 : 0.0, *timing);
    else
        turn_->setValue(expanded ? 1.0 : 0.0);
    update();
}

QSize MoreIdleRow::sizeHint() const {
    // Before the row has a width the hint falls back to the layout's row width; afterwards it
    // repeats the width the row was given.
    return {width() > 0 ? width() : static_cast<int>(Layout::rowWidth), rowHeight};
}

void MoreIdleRow::keyPressEvent(QKeyEvent* event) {
    if (!PanelKeys::clickOnEnter(*this, *event)) QAbstractButton::keyPressEvent(event); // Space clicks there
}

void MoreIdleRow::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = Ink::secondary(palette());
    const QRectF column(0, (rowHeight - Layout::logoColumn) / 2.0, Layout::logoColumn, Layout::logoColumn);
    // With a column of 34 and a height of 36 the column's centre is (17,18), so the 28 wide tile
    // starts at (3,4).
    const QRectF tile(column.center() - QPointF(tileSide / 2, tileSide / 2), QSizeF(tileSide, tileSide));
    painter.fillPath(Shapes::continuousRoundedRect(tile, tileRadius), Ink::faded(palette().color(QPalette::WindowText), tileOpacity));
    SymbolIcons::paint(painter, "ellipsis", QRectF(tile.center() - QPointF(ellipsisSide / 2, ellipsisSide / 2), QSizeF(ellipsisSide, ellipsisSide)),
                       ink);
    const double left = Layout::logoColumn + Layout::rowSpacing;
    const double right = width() - Layout::chevronWidth - Layout::rowSpacing;
    const QFontMetricsF metrics(font());
    painter.setFont(font());
    painter.setPen(ink);
    // drawText takes the baseline, hence the ascent added to the top of the centred line. The
    // clamp keeps the elision width from going negative in a very narrow row.
    painter.drawText(QPointF(left, (rowHeight - metrics.lineSpacing()) / 2 + metrics.ascent()),
                     metrics.elidedText(text(), Qt::ElideRight, std::max(0.0, right - left)));
    DisclosureChevron::paint(painter, QRectF(width() - Layout::chevronWidth, 0, Layout::chevronWidth, rowHeight), chevronTurn(), ink);
    FocusMark::paintInside(painter, *this, GoToRow::headerRadius);
}

} // namespace velkaro
