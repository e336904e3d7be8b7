/*
 * Holds the panel's keyboard rule and two frameless buttons that follow it. Both buttons hand a
 * key press to PanelKeys::clickOnEnter first and pass on to QAbstractButton whatever it declines.
 * Each paints itself from the palette, with the focus mark beneath its title or symbol. LinkButton
 * keeps two rectangles apart, the title's box and the larger widget around it, and its size,
 * placement and baseline convert between them.
 */
#include "UI/Panel/PanelButtons.hpp"

#include "UI/Ink.hpp"
#include "UI/Panel/FocusMark.hpp"
#include "UI/SymbolIcons.hpp"
#include "UI/TextLines.hpp"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>

#include <cmath>

namespace velkaro {
namespace {

constexpr double linkFocusRadius = 4;

} // namespace

bool PanelKeys::isActivation(const QKeyEvent& event) {
    // Enter on the number pad carries KeypadModifier, so that one is masked out; Shift+Enter is
    // still refused.
    if (event.isAutoRepeat() || (event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    return event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter || event.key() == Qt::Key_Space;
}

bool PanelKeys::clickOnEnter(QAbstractButton& button, const QKeyEvent& event) {
    // Space is declined so that the caller passes it to QAbstractButton, which shows the button
    // pressed and clicks on release.
    if (!isActivation(event) || event.key() == Qt::Key_Space) return false;
    button.click();
    return true;
}

LinkButton::LinkButton(const QString& title, PanelFonts::Style style, int minimumHeight, QWidget* parent)
    : QAbstractButton(parent), minimumHeight_(minimumHeight) {
    setText(title);
    setFont(PanelFonts::font(style));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    FocusMark::track(*this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LinkButton::titleSize() const {
    // Rounded up so that the line is not cut: a line height of 16.2 gives 17, or 20 with a minimum
    // of 20.
    const double height = std::max(static_cast<double>(minimumHeight_), std::ceil(TextLines::lineHeight(font())));
    return {static_cast<int>(TextLines::idealWidth(text(), font())), static_cast<int>(height)};
}

QSize LinkButton::sizeHint() const {
    return titleSize() + QSize(2 * FocusMark::room, 2 * FocusMark::room);
}

void LinkButton::placeTitle(const QRect& box) {
    constexpr int room = FocusMark::room;
    setGeometry(box.adjusted(-room, -room, room, room));
}

double LinkButton::baseline() const {
    const QFontMetricsF metrics(font());
    // Depends on the widget's actual height, so it holds once the button is placed. A box 20 high
    // with a line spacing of 16 and an ascent of 12 gives 14, to which painting adds the room.
    return (height() - 2 * FocusMark::room - metrics.lineSpacing()) / 2 + metrics.ascent();
}

void LinkButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    QColor ink = Ink::link(palette());
    if (isDown()) ink = Ink::isDark(palette()) ? ink.lighter(115) : ink.darker(130);
    // Comes after the pressed colour so that a disabled button is grey in either case.
    if (!isEnabled()) ink = Ink::secondary(palette());
    FocusMark::paintInside(painter, *this, linkFocusRadius);
    painter.setFont(font());
    painter.setPen(ink);
    painter.drawText(QPointF(FocusMark::room, FocusMark::room + baseline()), text());
}

void LinkButton::keyPressEvent(QKeyEvent* event) {
    if (!PanelKeys::clickOnEnter(*this, *event)) QAbstractButton::keyPressEvent(event);
}

// `symbol` is kept as a bare pointer, so the string must outlive the button, as a literal does.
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

void SymbolButton::keyPressEvent(QKeyEvent* event) {
    if (!PanelKeys::clickOnEnter(*this, *event)) QAbstractButton::keyPressEvent(event);
}

} // namespace velkaro
