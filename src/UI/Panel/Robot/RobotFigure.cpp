/*
 * Holds one scene and one set of colour levels for two stacked layer views and paints them as a
 * single cut picture with a rim and a badge on top. Changes of look, taps and context values end
 * in refresh, which rebuilds the scene and shows it to both views. Painting draws two kept images:
 * composed has the views paint into one and cuts it with the mask, and finish makes the other from
 * the rim and the badge. Each is made again only when what it is checked against has changed or
 * the layers are moving.
 */
#include "UI/Panel/Robot/RobotFigure.hpp"

#include "UI/Ink.hpp"
#include "UI/Panel/PanelMetrics.hpp"
#include "UI/Panel/Robot/RobotUnit.hpp"
#include "UI/Shapes.hpp"
#include "UI/SymbolIcons.hpp"

#include <QPainter>
#include <cmath>
#include <vector>

namespace velkaro {
namespace {

// The layers are laid over a square 25/24 of the figure's, centred: 1/48 of the side is cut
// off at each edge.
constexpr double innerGrowth = 25.0 / 24.0;
// The badge reaches this far past the figure's right and bottom edges, in units.
constexpr double badgeReachRight = 7;
constexpr double badgeReachDown = 5;
// The badge's glyph: our 24-unit symbols drawn as large as a 13-unit font draws its own.
constexpr double badgeGlyphSide = 18;
// The badge grows in from this share of its size.
constexpr double badgeStartScale = 0.6;
// The rim: a hairline of white inside the figure's edge; the badge's ring likewise.
constexpr double rimWidth = 0.5;
constexpr double rimOpacity = 0.16;
constexpr double badgeRingOpacity = 0.1;
// A continuous corner bends away from the edges within this many radii of the corner.
constexpr double cornerReach = 1.6;

QImage canvas(QSize pixels, double ratio) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

// Both views are children of this widget, which therefore owns them; the overlay is created second
// and so stacks above the body.
RobotFigure::RobotFigure(PanelContext& context, QWidget* parent)
    : QWidget(parent), context_(context), unit_(context.robotUnit()),
      body_(new RobotBodyView(this, context.ticker())),
      overlay_(new RobotOverlayView(this, context.ticker())), levelsProgress_(*this, 1.0, context.ticker()),
      presence_(*this, 0.0, context.ticker()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    body_->setTile(true);
    body_->setHost(this);
    overlay_->setHost(this);
    levelsProgress_.setOnFrame([this] { showLevels(); });
    presence_.setOnFrame([this] {
        // The symbol is kept until the badge has come to rest at 0, as it is still drawn while it
        // goes out. Testing the target too keeps a badge that has just been asked for.
        if (presence_.target() <= 0 && !presence_.isMoving()) badgeShown_.reset();
        update();
    });
    subscription_ = context_.changes().subscribe([this](const PanelContext::Values& next) {
        if (next.robotUnit != unit_) {
            unit_ = next.robotUnit;
            place();
        }
        refresh(next);
    });
    place();
    refresh(context_.changes().value());
}

RobotFigure::~RobotFigure() {
    // The subscribed function holds `this`, so it must be dropped before the widget goes.
    context_.changes().unsubscribe(subscription_);
}

double RobotFigure::side() const {
    return RobotUnit::figureSide * unit();
}

QPainterPath RobotFigure::outline() const {
    return Shapes::continuousRoundedRect(QRectF(0, 0, side(), side()), cornerRadius());
}

// With a unit of 1 the side is 100 and the badge 28, so its left is 100 + 7 - 28 = 79 and its top
// 100 + 5 - 28 = 77; it ends at 107 and 105.
QRectF RobotFigure::badgeFrame() const {
    const double u = unit();
    const double s = side();
    const double badge = badgeSideInUnits * u;
    return {s + badgeReachRight * u - badge, s + badgeReachDown * u - badge, badge, badge};
}

QColor RobotFigure::badgeInk(std::string_view symbol, const QPalette& palette) {
    return symbol.starts_with("battery") ? Ink::red(palette) : Ink::orange(palette);
}

QSize RobotFigure::sizeHint() const {
    const QRectF reach = QRectF(0, 0, side(), side()).united(badgeFrame());
    return {static_cast<int>(std::ceil(reach.right())), static_cast<int>(std::ceil(reach.bottom()))};
}

void RobotFigure::place() {
    const QSize size = sizeHint();
    setFixedSize(size);
    const double s = side();
    // For a side of 96 the layers' square is 100 wide and starts at -2, so 2 points fall outside
    // at each edge.
    const double inner = innerGrowth * s;
    const QRectF square((s - inner) / 2, (s - inner) / 2, inner, inner);
    for (RobotLayerView* view :
         {static_cast<RobotLayerView*>(body_), static_cast<RobotLayerView*>(overlay_)}) {
        view->setGeometry(QRect(QPoint(0, 0), size));
        view->setSquare(square);
    }
    // Both pictures are checked by their size in pixels, which is rounded up and may stay the same
    // for a new side, so they are dropped here.
    mask_ = QImage();
    composedRevisions_.reset();
    updateGeometry();
    update();
}

void RobotFigure::setLook(const RobotLook& look, bool animated) {
    if (look == look_) return;
    const RobotLook old = std::exchange(look_, look);

    // Read before the progress is reset, so that a change arriving halfway starts from the levels
    // on show and not from the old look's.
    const ColorLevels shown = body_->levels();
    if (animated && ColorLevels::of(old) != ColorLevels::of(look)) {
        levelsFrom_ = shown;
        levelsProgress_.setValue(0);
        levelsProgress_.animateTo(1, PanelMetrics::stateChange());
    } else {
        levelsProgress_.setValue(1);
    }
    showLevels();

    // A look without a badge leaves the old symbol in place, so there is something to draw while
    // the badge goes out.
    if (look.badge) badgeShown_ = look.badge;
    const double presence = look.badge ? 1.0 : 0.0;
    if (animated)
        presence_.animateTo(presence, PanelMetrics::stateChange());
    else
        presence_.setValue(presence);
    update();
    refresh(context_.changes().value());
}

void RobotFigure::setTaps(int taps) {
    if (taps == taps_) return;
    taps_ = taps;
    refresh(context_.changes().value());
}

// From 1 on the target itself is used, so a spring that swings past its end does not mix beyond
// it.
void RobotFigure::showLevels() {
    const double progress = levelsProgress_.value();
    const ColorLevels target = ColorLevels::of(look_);
    body_->setLevels(progress >= 1 ? target : ColorLevels::mix(levelsFrom_, target, progress));
}

void RobotFigure::refresh(const PanelContext::Values& values) {
    const bool moves = values.panelIsOpen && !values.panelFrozenTime && !values.reduceMotion;
    const bool floats = moves && look_.bob > 0;
    // The start time changes only when floating begins or ends, so new taps or other context
    // values leave a running float in step.
    if (floats != floats_) {
        floats_ = floats;
        floatBegan_ = floats ? std::optional(context_.ticker().now()) : std::nullopt;
    }
    scene_ = RobotScene{.look = look_,
                        .moves = moves,
                        .frozenTime = values.panelFrozenTime,
                        .floatBegan = floatBegan_,
                        .taps = taps_};
    body_->show(scene_);
    overlay_->show(scene_);
}

void RobotFigure::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    context_.ticker().reconsider();
}

void RobotFigure::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    context_.ticker().reconsider();
}

// `layers` covers only the figure's square and `over` the whole widget, since the badge reaches
// past the square. Both refer to members, so they stay valid through the paint.
void RobotFigure::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const double ratio = RobotPainting::ratioOf(painter);
    const QImage& layers = composed(context_.ticker().now(), ratio);
    const QImage& over = finish(ratio);
    RobotPainting::inBands(painter, rect(), ratio, [&] {
        painter.drawImage(QPointF(0, 0), layers);
        painter.drawImage(QPointF(0, 0), over);
    });
}

const QImage& RobotFigure::mask(double ratio) {
    const int pixels = static_cast<int>(std::ceil(side() * ratio));
    if (mask_.width() == pixels && mask_.devicePixelRatio() == ratio) return mask_;
    mask_ = canvas(QSize(pixels, pixels), ratio);
    QPainter painter(&mask_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(outline(), Qt::black);
    return mask_;
}

const QImage& RobotFigure::composed(double now, double ratio) {
    const QImage& cut = mask(ratio);
    const bool still = !body_->rootLayer().hasAnimations() && !overlay_->rootLayer().hasAnimations();
    const std::pair revisions{body_->revision(), overlay_->revision()};
    if (composed_.size() == cut.size() && composed_.devicePixelRatio() == ratio &&
        composedRevisions_ == revisions)
        return composed_;

    // Only the figure's square: what the layers draw past it is cut off with the image.
    if (composed_.size() != cut.size() || composed_.devicePixelRatio() != ratio)
        composed_ = canvas(cut.size(), ratio);
    else
        composed_.fill(Qt::transparent);
    {
        QPainter painter(&composed_);
        RobotPainting::inBands(painter, QRectF(0, 0, side(), side()), ratio, [&] {
            body_->paint(painter, now, ratio);
            overlay_->paint(painter, now, ratio);
        });
        // The outline cuts only the corners and the far edges (which may fall between pixels).
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        const int whole = cut.width();
        // For a side of 100 at ratio 2 the radius is 45 pixels, 1.6 times that is 72, and one more
        // makes 73 of the image's 200. The limit to `whole` keeps the areas inside a very small
        // image.
        const int corner =
            std::min(whole, static_cast<int>(std::ceil(cornerReach * cornerRadius() * ratio)) + 1);
        std::vector<QRect> areas{QRect(0, 0, corner, corner), QRect(whole - corner, 0, corner, corner),
                                 QRect(0, whole - corner, corner, corner),
                                 QRect(whole - corner, whole - corner, corner, corner)};
        // A side of 90 at ratio 1.25 is 112.5 pixels in an image of 113, so the outline covers
        // only half of the last column and row.
        if (side() * ratio != whole) { // the far edges fall inside the last pixels
            for (int top = 0; top < whole; top += RobotPainting::bandLines)
                areas.emplace_back(whole - 1, top, 1, std::min(RobotPainting::bandLines, whole - top));
            areas.emplace_back(0, whole - 1, whole, 1);
        }
        for (const QRect& area : areas) {
            // The source area is in pixels and the target in points; dividing by the ratio lays
            // each mask pixel on its own pixel.
            const QRectF inPoints(area.x() / ratio, area.y() / ratio, area.width() / ratio,
                                  area.height() / ratio);
            painter.drawImage(inPoints, cut, area);
        }
    }
    // A picture of moving layers holds for one moment only; empty revisions match nothing, so the
    // next paint composes again.
    composedRevisions_ = still ? std::optional(revisions) : std::nullopt;
    return composed_;
}

const QImage& RobotFigure::finish(double ratio) {
    const double presence = badgePresence();
    // The palette's colours are part of the key, so a new palette redraws the badge. A badge that
    // is fully out counts as none, and only the rim is drawn.
    const FinishKey key{.ratio = ratio,
                        .badge = presence > 0 ? badgeShown_ : std::nullopt,
                        .presence = presence,
                        .window = palette().color(QPalette::Window).rgba(),
                        .text = palette().color(QPalette::WindowText).rgba()};
    const QSize pixels(static_cast<int>(std::ceil(width() * ratio)),
                       static_cast<int>(std::ceil(height() * ratio)));
    if (finishKey_ == key && finish_.size() == pixels) return finish_;
    finishKey_ = key;
    finish_ = canvas(pixels, ratio);
    QPainter painter(&finish_);
    painter.setRenderHint(QPainter::Antialiasing);

    // A line is centred on its path, so a path 0.25 inside covers 0 to 0.5 from the edge; the
    // radius shrinks by the same amount to keep the corners parallel.
    const double inset = rimWidth / 2; // stroked inside the border
    QPen rim(Ink::faded(Qt::white, rimOpacity), rimWidth);
    rim.setMiterLimit(10);
    painter.strokePath(
        Shapes::continuousRoundedRect(QRectF(0, 0, side(), side()).adjusted(inset, inset, -inset, -inset),
                                      cornerRadius() - inset),
        rim);

    if (!key.badge) return finish_;
    const QRectF frame = badgeFrame();
    // The spring may pass 1: the opacity is then held at 1 while the size follows it. At 0.5 the
    // badge has 0.6 + 0.4 × 0.5 = 0.8 of its size.
    painter.setOpacity(std::min(presence, 1.0));
    const double grown = badgeStartScale + (1 - badgeStartScale) * presence;
    // Moving the origin to the badge's centre and back makes it grow in place.
    painter.translate(frame.center());
    painter.scale(grown, grown);
    painter.translate(-frame.center());
    painter.setBrush(palette().color(QPalette::Window));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(frame);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Ink::faded(palette().color(QPalette::WindowText), badgeRingOpacity), rimWidth));
    painter.drawEllipse(frame.adjusted(inset, inset, -inset, -inset));
    const double glyph = badgeGlyphSide * unit();
    SymbolIcons::paint(painter, *key.badge,
                       QRectF(frame.center() - QPointF(glyph / 2, glyph / 2), QSizeF(glyph, glyph)),
                       badgeInk(*key.badge, palette()));
    return finish_;
}

} // namespace velkaro
