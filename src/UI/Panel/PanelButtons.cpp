#include "UI/Panel/PanelButtons.hpp"

#include "UI/Ink.hpp"
#include "UI/Panel/FocusMark.hpp"
#include "UI/SymbolIcons.hpp"
#include "UI/TextLines.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace velkaro {
namespace {

constexpr double linkFocusRadius = 4;

} // namespace

LinkButton::LinkButton(const QString& title, PanelFonts::Style style, int minimumHeight, QWidget* parent)
    : QAbstractButton(parent), minimumHeight_(minimumHeight) {
    setText(title);
    setFont(PanelFonts::font(style));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    FocusMark::track(*this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LinkButton::sizeHint() const {
    const double height = std::max(static_cast<double>(minimumHeight_), std::ceil(TextLines::lineHeight(font())));
    return {static_cast<int>(TextLines::idealWidth(text(), font())), static_cast<int>(height)};
}

double LinkButton::baseline() const {
    const QFontMetricsF metrics(font());
    return (height() - metrics.lineSpacing()) / 2 + metrics.ascent();
}

void LinkButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    QColor ink = Ink::tint(palette());
    if (isDown()) ink = ink.darker(130);
    if (!isEnabled()) ink = Ink::secondary(palette());
    FocusMark::paintInside(painter, *this, linkFocusRadius);
    painter.setFont(font());
    painter.setPen(ink);
    painter.drawText(QPointF(0, baseline()), text());
}

SymbolButton::SymbolButton(const QString& title, const char* symbol, double side, int frame, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), side_(side), frame_(frame) {
    setText(title);
    setToolTip(title);
    setFocusPolicy(Qt::TabFocus);
    FocusMark::track(*this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ink = Ink::secondary(palette());
    if (isDown()) ink = palette().color(QPalette::WindowText);
    FocusMark::paintInside(painter, *this, frame_ / 2.0);
    const QRectF box((width() - side_) / 2, (height() - side_) / 2, side_, side_);
    SymbolIcons::paint(painter, symbol_, box, ink);
}

} // namespace velkaro
