#include "UI/Panel/Robot/RobotFigure.hpp"

#include "UI/Ink.hpp"
#include "UI/Panel/PanelMetrics.hpp"
#include "UI/Panel/Robot/RobotUnit.hpp"
#include "UI/Shapes.hpp"
#include "UI/SymbolIcons.hpp"

#include <QPaintEngine>
#include <QPainter>

#include <cmath>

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
// The rim: a hairline of white inside the figure's edge.
constexpr double rimWidth = 0.5;
constexpr double rimOpacity = 0.16;

} // namespace

// The rim and the badge, over the layer views.
class RobotFigure::Finish final : public QWidget {
  public:
    explicit Finish(RobotFigure& figure) : QWidget(&figure), figure_(figure) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

    // The badge drawn now, while it is there or going.
    std::optional<std::string> symbol;

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double radius = figure_.cornerRadius();
        const double inset = rimWidth / 2; // stroked inside the border
        QPen rim(Ink::faded(Qt::white, rimOpacity), rimWidth);
        rim.setMiterLimit(10);
        painter.strokePath(Shapes::continuousRoundedRect(
                               QRectF(0, 0, figure_.side(), figure_.side()).adjusted(inset, inset, -inset, -inset),
                               radius - inset),
                           rim);
        paintBadge(painter);
    }

  private:
    void paintBadge(QPainter& painter) {
        const double presence = figure_.badgePresence();
        if (!symbol || presence <= 0) return;
        const QRectF frame = figure_.badgeFrame();
        const double unit = figure_.unit();
        painter.save();
        painter.setOpacity(std::min(presence, 1.0));
        const double grown = badgeStartScale + (1 - badgeStartScale) * presence;
        painter.translate(frame.center());
        painter.scale(grown, grown);
        painter.translate(-frame.center());
        painter.setBrush(palette().color(QPalette::Window));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(frame);
        const double inset = rimWidth / 2;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Ink::faded(palette().color(QPalette::WindowText), 0.1), rimWidth));
        painter.drawEllipse(frame.adjusted(inset, inset, -inset, -inset));
        const double glyph = badgeGlyphSide * unit;
        SymbolIcons::paint(painter, *symbol, QRectF(frame.center() - QPointF(glyph / 2, glyph / 2), QSizeF(glyph, glyph)),
                           RobotFigure::badgeInk(*symbol, palette()));
        painter.restore();
    }

    RobotFigure& figure_;
};

RobotFigure::RobotFigure(PanelContext& context, QWidget* parent)
    : QWidget(parent), context_(context), unit_(context.robotUnit()), body_(new RobotBodyView(this, context.ticker())),
      overlay_(new RobotOverlayView(this, context.ticker())), finish_(new Finish(*this)),
      levelsProgress_(*this, 1.0, context.ticker()), presence_(*this, 0.0, context.ticker()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    body_->setTile(true);
    levelsProgress_.setOnFrame([this] { showLevels(); });
    presence_.setOnFrame([this] {
        if (presence_.target() <= 0 && !presence_.isMoving()) finish_->symbol.reset();
        finish_->update();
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

RobotFigure::~RobotFigure() { context_.changes().unsubscribe(subscription_); }

double RobotFigure::side() const { return RobotUnit::figureSide * unit(); }

QPainterPath RobotFigure::outline() const {
    return Shapes::continuousRoundedRect(QRectF(0, 0, side(), side()), cornerRadius());
}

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
    const double inner = innerGrowth * s;
    const QRectF square((s - inner) / 2, (s - inner) / 2, inner, inner);
    for (RobotLayerView* view : {static_cast<RobotLayerView*>(body_), static_cast<RobotLayerView*>(overlay_)}) {
        view->setGeometry(QRect(QPoint(0, 0), size));
        view->setSquare(square);
        view->setClip(outline());
    }
    finish_->setGeometry(QRect(QPoint(0, 0), size));
    updateGeometry();
}

void RobotFigure::setLook(const RobotLook& look, bool animated) {
    if (look == look_) return;
    const RobotLook old = std::exchange(look_, look);

    const ColorLevels shown = body_->levels();
    if (animated && ColorLevels::of(old) != ColorLevels::of(look)) {
        levelsFrom_ = shown;
        levelsProgress_.setValue(0);
        levelsProgress_.animateTo(1, PanelMetrics::stateChange());
    } else {
        levelsProgress_.setValue(1);
    }
    showLevels();

    if (look.badge) finish_->symbol = look.badge;
    const double presence = look.badge ? 1.0 : 0.0;
    if (animated)
        presence_.animateTo(presence, PanelMetrics::stateChange());
    else
        presence_.setValue(presence);
    finish_->update();
    refresh(context_.changes().value());
}

void RobotFigure::setTaps(int taps) {
    if (taps == taps_) return;
    taps_ = taps;
    refresh(context_.changes().value());
}

void RobotFigure::showLevels() {
    const double progress = levelsProgress_.value();
    const ColorLevels target = ColorLevels::of(look_);
    body_->setLevels(progress >= 1 ? target : ColorLevels::mix(levelsFrom_, target, progress));
}

void RobotFigure::refresh(const PanelContext::Values& values) {
    const bool moves = values.panelIsOpen && !values.panelFrozenTime && !values.reduceMotion;
    const bool floats = moves && look_.bob > 0;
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

} // namespace velkaro
