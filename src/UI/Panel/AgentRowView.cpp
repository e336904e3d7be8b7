/*
 * Lays out and paints one agent's row: logo, state ring, title, detail and an optional chevron.
 * `setRow` takes in new data, drops the caches that it makes stale and starts or sets the
 * chevron's turn. `frames` works out every position and shortened text for a width, and `laidOut`
 * keeps the last result, which painting, the ring's placing and the height all read. The ring is a
 * child widget over the logo, so its frames repaint that column alone and reuse the kept layout
 * and logo picture.
 */
#include "UI/Panel/AgentRowView.hpp"

#include "UI/Ink.hpp"
#include "UI/Panel/AgentLogoView.hpp"
#include "UI/Panel/CountingText.hpp"
#include "UI/Panel/Model/AgentListLayout.hpp"
#include "UI/Panel/StateRing.hpp"
#include "UI/Panel/TextFit.hpp"
#include "UI/PanelFonts.hpp"
#include "UI/SymbolIcons.hpp"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velkaro {
namespace {

namespace Layout = AgentListLayout;

constexpr double chevronSide = 12; // the glyph's box; its stroke is about 7.5 high
constexpr double stackSpacing = 1; // between title and detail, stacked

// These styles must stay the ones `textWidths` measures with, or the choice between one line and
// two would rest on widths that are not drawn.
QFont titleFont() { return PanelFonts::font(PanelFonts::Style::body); }
QFont detailFont() { return PanelFonts::font(PanelFonts::Style::callout); }
QString qText(const std::string& text) { return QString::fromStdString(text); }

} // namespace

void DisclosureChevron::paint(QPainter& painter, const QRectF& frame, double turn, const QColor& ink) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // With the origin at the frame's centre the glyph turns in place; a turn of 0.5 draws it at
    // 45°. The 12-wide box reaches 1 past each side of a 10-wide frame.
    painter.translate(frame.center());
    painter.rotate(90.0 * turn);
    SymbolIcons::paint(painter, "chevron.right", QRectF(-chevronSide / 2, -chevronSide / 2, chevronSide, chevronSide), ink);
    painter.restore();
}

// The ring belongs to this widget as its Qt child, so the plain pointer needs no delete.
AgentRowView::AgentRowView(PanelContext& context, QWidget* parent)
    : QWidget(parent), context_(context), turn_(std::make_unique<AnimatedValue>(*this, 0.0, context.ticker())),
      detail_(std::make_unique<CountingText>(*this, context)), ring_(new StateRing(context, this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Defined here because destroying the `unique_ptr` to `CountingText` needs the complete type,
// which the header only declares.
AgentRowView::~AgentRowView() = default;

void AgentRowView::setRow(const PanelRow& row, SummaryPlace summary, std::optional<bool> isOpen,
                          const std::optional<Timing>& timing) {
    const bool first = !shown_;
    shown_ = true;
    // Compared before `row_` and the other members are overwritten below. Going from open to
    // closed does not count, since the chevron keeps its room and only turns.
    const bool relaid = first || row.title() != row_.title() || row.detail != row_.detail || summary != summary_ ||
                        isOpen.has_value() != hasChevron_;
    if (first || row.title() != row_.title() || row.detail != row_.detail) textWidths_.reset();
    row_ = row;
    summary_ = summary;
    detail_->setText(qText(row.detail));
    hasChevron_ = isOpen.has_value();
    const double turn = isOpen.value_or(false) ? 1.0 : 0.0;
    // Jumps on the first row, on an untimed change of direction and under reduced motion. An
    // untimed update with the same target does neither, so a refresh of the row does not cut short
    // a turn that is under way.
    if (first || (!timing && turn_->target() != turn) || context_.reduceMotion())
        turn_->setValue(turn);
    else if (timing)
        turn_->animateTo(turn, *timing); // the same turn again lets a running one go on
    ring_->setState(row.state);
    // Must come before `placeRing`, which would otherwise place the ring by the old row's layout.
    laidOut_.reset();
    if (relaid) {
        updateGeometry();
        placeRing();
    }
    update();
}

// Judges by the whole texts, before any shortening. It must not read `laidOut`, because `frames`
// calls it while that cache is being filled.
bool AgentRowView::isTrailing(int width) const {
    switch (summary_) {
    case SummaryPlace::below: return false;
    case SummaryPlace::trailing: return true;
    case SummaryPlace::whereItFits: break;
    }
    const TextWidths& texts = textWidths();
    // Without a chevron its room goes to the texts.
    const double room = hasChevron_ ? width : width + Layout::rowSpacing + Layout::chevronWidth;
    return Layout::fitsTrailing(texts.title, texts.detail, room);
}

// Measured on first need and kept until `setRow` sees another title or detail, so a change of
// state or width alone measures nothing again.
const AgentRowView::TextWidths& AgentRowView::textWidths() const {
    if (!textWidths_)
        textWidths_ = TextWidths{.title = TextFit::width(qText(row_.title()), PanelFonts::Style::body, /*digits=*/false),
                                 .detail = TextFit::width(qText(row_.detail), PanelFonts::Style::callout, /*digits=*/true)};
    return *textWidths_;
}

// A question about another width is worked out without replacing the kept layout, so a parent that
// tries several widths does not throw away the one being painted.
int AgentRowView::heightForWidth(int width) const {
    // At the laid-out width the answer is kept: moving stacks ask on every frame.
    const bool trailing = laidOut_ && laidOut_->first == width ? laidOut_->second.trailing : isTrailing(width);
    return static_cast<int>(trailing ? Layout::trailingHeight : Layout::belowHeight);
}

QSize AgentRowView::sizeHint() const {
    // Before the row has a width, the list's standard row width stands in, so the hint does not
    // choose an arrangement for a width of 0.
    const int width = this->width() > 0 ? this->width() : static_cast<int>(Layout::rowWidth);
    return {width, heightForWidth(width)};
}

AgentRowView::Frames AgentRowView::frames(int width) const {
    Frames out;
    out.trailing = isTrailing(width);
    const double height = out.trailing ? Layout::trailingHeight : Layout::belowHeight;
    // Rounded because the ring is moved to this corner in whole pixels and must sit exactly over
    // the logo. The 34-high column starts at 1 in a 36-high row and at 5 in a 44-high one.
    out.logo = QRectF(0, std::round((height - Layout::logoColumn) / 2), Layout::logoColumn, Layout::logoColumn);
    const double left = Layout::logoColumn + Layout::rowSpacing;
    double right = width;
    if (hasChevron_) {
        out.chevron = QRectF(width - Layout::chevronWidth, 0, Layout::chevronWidth, height);
        right -= Layout::chevronWidth + Layout::rowSpacing;
    }
    const QFontMetricsF titleMetrics(titleFont());
    const QFontMetricsF detailMetrics(detailFont());
    const Qt::TextElideMode titleElision = row_.distinction ? Qt::ElideRight : Qt::ElideMiddle;
    const QString title = qText(row_.title());
    const QString detail = qText(row_.detail);
    const double titleLine = titleMetrics.lineSpacing();
    const double detailLine = detailMetrics.lineSpacing();
    const double room = std::max(0.0, right - left);
    if (out.trailing) {
        // The detail keeps its width; the title gives way first.
        const double detailWidth = std::min(textWidths().detail, std::max(0.0, room - Layout::rowSpacing));
        // With a room of 240, a spacing of 8 and a detail 60 wide, the title gets 172. In a room
        // of 50 the detail is cut to 42 and the title gets nothing; the outer limits keep widths
        // from going negative.
        const double titleRoom = std::max(0.0, room - Layout::rowSpacing - detailWidth);
        out.detailShown = detailMetrics.elidedText(detail, Qt::ElideRight, detailWidth);
        out.titleShown = titleMetrics.elidedText(title, titleElision, titleRoom);
        // The title's frame hugs the shown text while the detail's is set against the right edge,
        // so spare room becomes the gap between them.
        out.title = QRectF(left, (height - titleLine) / 2, std::min(titleRoom, std::ceil(titleMetrics.horizontalAdvance(out.titleShown))),
                           titleLine);
        out.detail = QRectF(right - detailWidth, (height - detailLine) / 2, detailWidth, detailLine);
        return out;
    }
    const double top = (height - titleLine - stackSpacing - detailLine) / 2;
    out.titleShown = titleMetrics.elidedText(title, titleElision, room);
    out.detailShown = detailMetrics.elidedText(detail, Qt::ElideRight, room);
    out.title = QRectF(left, top, room, titleLine);
    out.detail = QRectF(left, top + titleLine + stackSpacing, room, detailLine);
    return out;
}

// Holds one width at a time. The reference returned is good only until the row is set again or
// another width is asked for.
const AgentRowView::Frames& AgentRowView::laidOut(int width) const {
    if (!laidOut_ || laidOut_->first != width) laidOut_.emplace(width, frames(width));
    return laidOut_->second;
}

// The logo's top depends on the arrangement, so this has to run after each change of row or width
// that can switch it.
void AgentRowView::placeRing() {
    const Frames& at = laidOut(width());
    ring_->move(static_cast<int>(at.logo.left()), static_cast<int>(at.logo.top()));
}

QPainterPath AgentRowView::ringOutline() const {
    QPainterPath outline;
    if (!ring_->view()) return outline;
    // Half the line width is added so that the outline follows the stroke's outer edge rather than
    // its middle.
    constexpr double outer = RingView::cornerRadius + RingView::lineWidth / 2;
    outline.addRoundedRect(QRectF(ring_->geometry()), outer, outer);
    return outline;
}

void AgentRowView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeRing();
}

void AgentRowView::paintLogo(QPainter& painter, QPointF origin) {
    // A picture drawn at the device transform's scale lands pixel for pixel when that is
    // all the transform does besides moving by whole device pixels.
    const QTransform& toDevice = painter.deviceTransform();
    const double ratio = toDevice.m11();
    const QPointF corner = toDevice.map(origin);
    // Holds for an even scale without rotation that puts the corner on whole pixels: at ratio 2 an
    // origin of (3, 4) lands on (6, 8), while at 1.5 it lands on (4.5, 6) and the tile is drawn
    // directly.
    const bool aligned = toDevice.type() <= QTransform::TxScale && ratio > 0 && toDevice.m22() == ratio &&
                         corner.x() == std::round(corner.x()) && corner.y() == std::round(corner.y());
    // Faded, the tile's layers each show through one another: only direct drawing keeps that.
    if (!aligned || painter.opacity() < 1) {
        AgentLogoView::paint(painter, origin, row_.agentID, palette());
        return;
    }
    // The tile's colours come from the palette, so its cache key is part of the match; one picture
    // is held and replaced when any part differs.
    const LogoKey key{.agentID = row_.agentID, .ratio = ratio, .palette = palette().cacheKey()};
    if (logoKey_ != key) {
        logo_ = AgentLogoView::image(row_.agentID, palette(), ratio);
        logoKey_ = key;
    }
    painter.drawImage(origin, logo_);
}

void AgentRowView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Frames& at = laidOut(width());
    const QRectF dirty(event->rect());
    const bool idle = row_.state == PanelRow::State::idle;
    if (dirty.intersects(at.logo)) {
        painter.save();
        // The save and restore around this keep the fading off the texts. Below full opacity
        // `paintLogo` skips its picture, so an idle logo is drawn directly.
        if (idle) painter.setOpacity(idleLogoOpacity);
        const double inset = (Layout::logoColumn - AgentLogoView::side) / 2;
        paintLogo(painter, at.logo.topLeft() + QPointF(inset, inset));
        painter.restore();
    }
    // The texts and the chevron stand right of the logo column, which is all a moving
    // ring repaints.
    if (!dirty.intersects(QRectF(at.logo.right(), 0, width() - at.logo.right(), height()))) return;

    const QColor primary = palette().color(QPalette::WindowText);
    const QColor secondary = Ink::secondary(palette());
    const auto text = [&](const QFont& font, const QRectF& frame, const QString& shown, const QColor& ink) {
        painter.setFont(font);
        painter.setPen(ink);
        // Drawing at a point sets the baseline, hence the ascent, and clips nothing: the text fits
        // because `frames` has already shortened it.
        painter.drawText(QPointF(frame.left(), frame.top() + QFontMetricsF(font).ascent()), shown);
    };
    text(titleFont(), at.title, at.titleShown, idle && at.trailing ? secondary : primary);
    detail_->paint(painter, detailFont(), at.detail, Qt::AlignLeft, secondary, at.detailShown);
    // Reads the turn as it stands now, so each repaint during the animation shows the angle in
    // between.
    if (at.chevron) DisclosureChevron::paint(painter, *at.chevron, chevronTurn(), secondary);
}

} // namespace velkaro
