/*
 * Draws one child of an agent as a label with an optional detail, on one line or on two.
 * setChild() stores the values and drops the cached layout; the next paint computes it again
 * through laidOut() and frames(). Text is cut or shrunk to the width but never wrapped, so the
 * height depends only on the layout and on whether there is a detail.
 */
#include "UI/Panel/AgentChildView.hpp"

#include "UI/Ink.hpp"
#include "UI/Panel/CountingText.hpp"
#include "UI/Panel/Model/AgentListLayout.hpp"
#include "UI/Panel/TextFit.hpp"
#include "UI/PanelFonts.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velkaro {
namespace {

// Shared by measuring and painting; different fonts would make the cut text miss its frame.
QFont lineFont() { return PanelFonts::font(PanelFonts::Style::callout); }

} // namespace

AgentChildView::AgentChildView(PanelContext& context, QWidget* parent)
    : QWidget(parent), detail_(std::make_unique<CountingText>(*this, context)) {
    // Clicks and hovering go to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Defined here, where CountingText is complete, as deleting it through unique_ptr requires.
AgentChildView::~AgentChildView() = default;

void AgentChildView::setChild(const PanelChild& child, ChildLayout layout) {
    // Compared before the members are overwritten. A detail going from "3" to "4" keeps the height
    // and only repaints; one that appears or vanishes changes it.
    const bool relaid = layout != layout_ || child.detail.has_value() != child_.detail.has_value();
    if (layout != layout_ || child != child_) laidOut_.reset();
    child_ = child;
    layout_ = layout;
    detail_->setText(child.detail ? QString::fromStdString(*child.detail) : QString());
    if (relaid) updateGeometry();
    update();
}

int AgentChildView::heightForWidth(int /*width*/) const {
    return static_cast<int>(layout_.lineHeight(child_.detail.has_value()));
}

QSize AgentChildView::sizeHint() const {
    const int width = this->width() > 0 ? this->width() : static_cast<int>(AgentListLayout::rowWidth);
    return {width, heightForWidth(width)};
}

AgentChildView::Frames AgentChildView::frames(int width) const {
    Frames out;
    const QFontMetricsF metrics(lineFont());
    const double line = metrics.lineSpacing();
    const double height = heightForWidth(width);
    const double left = ChildLayout::indent;
    const double room = std::max(0.0, width - left);
    const QString label = QString::fromStdString(child_.label);
    if (!child_.detail) {
        out.labelShown = metrics.elidedText(label, Qt::ElideRight, room);
        out.label = QRectF(left, (height - line) / 2, room, line);
        return out;
    }
    const QString detail = QString::fromStdString(*child_.detail);
    const double ideal = TextFit::width(detail, PanelFonts::Style::callout, /*digits=*/true);
    if (layout_ == ChildLayout::oneLine) {
        // The detail keeps its whole width at the line's end; the label takes what is left.
        const double labelRoom = std::max(0.0, room - ChildLayout::spacing - ideal);
        out.labelShown = metrics.elidedText(label, Qt::ElideRight, labelRoom);
        out.detailShown = detail;
        out.label = QRectF(left, (height - line) / 2, labelRoom, line);
        // Ends at the right edge. With a room of 200 and a detail of 60, the label gets 140 less
        // the spacing.
        out.detail = QRectF(width - ideal, (height - line) / 2, ideal, line);
        return out;
    }
    // Centres both lines as a block: a height of 40 with lines of 16 starts at 4.
    const double top = (height - 2 * line) / 2;
    out.labelShown = metrics.elidedText(label, Qt::ElideRight, room);
    out.label = QRectF(left, top, room, line);
    out.detailScale = ideal > room ? std::max(smallestDetailScale, room / ideal) : 1.0;
    // Cut in unscaled units: a room of 100 and a detail of 125 give a scale of 0.8, and 100 / 0.8
    // = 125 fits whole. Where smallestDetailScale stops the shrinking, the rest is elided.
    out.detailShown = metrics.elidedText(detail, Qt::ElideRight, room / out.detailScale);
    out.detail = QRectF(left, top + line, std::min(room, ideal * out.detailScale), line);
    return out;
}

// Keeps one width. The reference holds until setChild() changes something or another width is
// asked for.
const AgentChildView::Frames& AgentChildView::laidOut(int width) const {
    if (!laidOut_ || laidOut_->first != width) laidOut_.emplace(width, frames(width));
    return laidOut_->second;
}

void AgentChildView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const Frames& at = laidOut(width());
    const QFont font = lineFont();
    const double ascent = QFontMetricsF(font).ascent();
    painter.setFont(font);
    painter.setPen(child_.detail ? palette().color(QPalette::WindowText) : Ink::secondary(palette()));
    painter.drawText(QPointF(at.label.left(), at.label.top() + ascent), at.labelShown);
    if (!child_.detail) return;
    painter.setPen(Ink::secondary(palette()));
    // A shrunk detail keeps its baseline and its left edge.
    painter.translate(at.detail.left(), at.detail.top() + ascent);
    // Scaling after the move shrinks the text around its baseline's left end. Both stay on the
    // painter, so the detail is drawn last.
    painter.scale(at.detailScale, at.detailScale);
    detail_->paint(painter, font, QRectF(0, -ascent, at.detail.width() / at.detailScale, at.detail.height()), Qt::AlignLeft,
                   Ink::secondary(palette()), at.detailShown);
}

} // namespace velkaro
