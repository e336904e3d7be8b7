/*
 * Draws the mascot as trees of layers, moved by looping animations or posed for one frozen moment.
 * A scene enters through show() and reaches the layers in change(), which fades the look in, sets
 * resting values, then adds the float, the loops and a blink. layout() rebuilds the art when the
 * square or the scale changes and replays the kept scene. Painting goes layer by layer, or through
 * a kept picture when the colours need adjusting. One view draws the body with its happy or dim
 * eyes, the other the remaining eyes, antenna lights, steam and snooze letters, and both share the
 * float and tap timing.
 */
#include "UI/Panel/Robot/RobotLayers.hpp"

#include "UI/Panel/Model/RobotMotion.hpp"
#include "UI/Panel/Robot/RobotArt.hpp"
#include "UI/Panel/Robot/RobotSteam.hpp"

#include <QGuiApplication>
#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace velkaro {
namespace {

using Eyes = RobotLook::Eyes;
using Antenna = RobotLook::Antenna;
using Part = RobotArt::Part;
using Tint = RobotAntennaLight::Tint;

// The three segments of the tap response.
constexpr CubicCurve easeIn{.x1 = 0.42, .y1 = 0.0, .x2 = 1.0, .y2 = 1.0, .duration = 1.0};
constexpr CubicCurve linear{.x1 = 0.0, .y1 = 0.0, .x2 = 1.0, .y2 = 1.0, .duration = 1.0};
constexpr CubicCurve easeOut{.x1 = 0.0, .y1 = 0.0, .x2 = 0.58, .y2 = 1.0, .duration = 1.0};

// The glide of a float that stops back to rest.
constexpr CubicCurve settle{.x1 = 0.0, .y1 = 0.0, .x2 = 0.58, .y2 = 1.0, .duration = 0.3};

// How far the float rises, per point of the side and unit of `bob`: 3/320.
constexpr double floatRise = 3.0 / 320.0;
// How much larger the figure is at the top of its float.
constexpr double floatGrowth = 0.008;

// The keys of the float's settling glide, one per property it moves.
constexpr std::array<LayerProperty, 3> floatProperties{LayerProperty::scaleX, LayerProperty::scaleY,
                                                       LayerProperty::translationY};
// One fixed name per property, so that floatFigure() can remove the glide it added when a new
// float begins.
std::string settleKey(LayerProperty property) {
    return "state." + std::string(keyPath(property));
}

// The sideways lean of the wisps: 0.007 of the side at the top of the wisp.
constexpr double swayReach = 0.007;

double fraction(double x) {
    return x - std::floor(x);
}

// Places `piece` on `layer`: its image over its frame, whatever the layer's anchor point.
void place(Layer& layer, const RobotArt::Piece& piece) {
    layer.contents = piece.image;
    layer.bounds = piece.frame.size();
    // The position is where the anchor point lands: a frame starting at 10 and 40 wide with an
    // anchor of 0.5 gives 30. The anchor must therefore be set before the piece is placed.
    layer.position = QPointF(piece.frame.left() + layer.anchorPoint.x() * piece.frame.width(),
                             piece.frame.top() + layer.anchorPoint.y() * piece.frame.height());
}

// `picture` (premultiplied ARGB32) through `levels`, pixel by pixel, on straight colours.
void applyLevels(QImage& picture, const ColorLevels& levels) {
    const auto channel = [](double v) { return static_cast<int>(std::lround(v * 255.0)); };
    const ColorLevels::Matrix map = levels.matrix();
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const int alpha = qAlpha(line[x]);
            // A fully transparent pixel has no colour to recover, and it would be premultiplied
            // back to zero anyway.
            if (alpha == 0) continue;
            const QRgb straight = qUnpremultiply(line[x]);
            const auto rgb =
                ColorLevels::apply(map, {qRed(straight) / 255.0, qGreen(straight) / 255.0, qBlue(straight) / 255.0});
            line[x] = qPremultiply(qRgba(channel(rgb[0]), channel(rgb[1]), channel(rgb[2]), alpha));
        }
    }
}

} // namespace

// ---- RobotLayerView ------------------------------------------------------------------------

RobotLayerView::RobotLayerView(QWidget* parent, FrameTicker& ticker)
    : MotionView(parent, ticker), floating_(rootLayer().addSublayer()) {}

// An equal scene changes nothing and causes no repaint. Before the first layout there is no art to
// pose, so the scene is only kept, and layout() applies it later.
void RobotLayerView::show(const RobotScene& scene) {
    if (scene_ == scene) return;
    const std::optional<RobotScene> previous = std::exchange(scene_, scene);
    if (drawn_) withoutActions([&] { change(previous, scene); });
}

void RobotLayerView::setSquare(const QRectF& square) {
    square_ = square;
    layout();
}

// Without a square set by the caller, the figure takes the full width of the widget from its top
// left corner, whatever the height.
QRectF RobotLayerView::square() const {
    return square_.value_or(QRectF(0, 0, width(), width()));
}

void RobotLayerView::setHost(QWidget* host) {
    host_ = host;
    redraw();
}

double RobotLayerView::scale() const {
    if (!QGuiApplication::primaryScreen()) return 2.0;
    return MotionView::scale();
}

// Wraps the base's version so that each batch of layer changes ends in redraw(), which also makes
// the kept picture stale.
void RobotLayerView::withoutActions(const std::function<void()>& body) {
    MotionView::withoutActions(body);
    redraw();
}

void RobotLayerView::frame(double now) {
    if (!host_) {
        MotionView::frame(now);
        return;
    }
    // Hosted, the view paints nothing of its own: only the host repaints.
    rootLayer().removeFinished(now);
    host_->update();
}

// Reads where the float appears at `now`, running animations included. One scale is enough, since
// floatFigure() gives both axes the same one.
RobotLayerView::Float RobotLayerView::floatShown(double now) const {
    return {.scale = floating_.presentationValue(LayerProperty::scaleY, now),
            .translationY = floating_.presentationValue(LayerProperty::translationY, now)};
}

void RobotLayerView::resizeEvent(QResizeEvent* event) {
    MotionView::resizeEvent(event);
    layout();
}

// Painting passes the ratio of its target; the other callers leave it out and get the view's own
// scale. Nothing happens while the square has no width, or while side, scale and origin match what
// was last drawn.
void RobotLayerView::layout(std::optional<double> scale) {
    const QRectF area = square();
    const double side = area.width();
    if (!(side > 0)) return;
    const Drawn now{.side = side, .scale = scale.value_or(this->scale()), .origin = area.topLeft()};
    if (drawn_ == now) return;
    // Recorded before the rebuild, because snapped() takes its scale from drawn() while the scene
    // is replayed.
    drawn_ = now;
    withoutActions([&] {
        floating_.bounds = QSizeF(side, side);
        floating_.position = area.center();
        build(side, now.scale);
        // Replayed without a predecessor, so the look appears at once: no fade, no settling glide
        // and no blink.
        if (scene_) change(std::nullopt, *scene_);
    });
}

// The order matters: still() sets the values that hold when no animation runs, so it comes after
// the old loops have ended and before run() lays new ones over them. A scene that does not move
// stops after the resting values and the float's own placement.
void RobotLayerView::change(const std::optional<RobotScene>& old, const RobotScene& next) {
    const double side = square().width();
    const double now = ticker().now();
    // Read before the loops end and the float is reset, since a settling glide has to start from
    // where the figure is seen now.
    const Float shown = floatShown(now);

    pose(next, /*animated=*/next.moves && old && old->look != next.look);
    rootLayer().endLoops();
    still(next, side);
    // Only a float that was really running has anything to settle from. If the next scene floats
    // as well, floatFigure() starts its loops and leaves this starting point unused.
    const bool settles = next.moves && old && old->moves && old->look.bob > 0 && old->floatBegan;
    floatFigure(next, side, settles ? std::optional(shown) : std::nullopt);
    if (!next.moves) return;
    run(next, side);
    // A tap during a running blink is dropped, not queued: the new count is already stored with
    // the scene, so only a further change of the count can start another blink.
    if (old && old->taps != next.taps && now - lastTap_ > tapDuration) {
        lastTap_ = now;
        blink(next);
    }
}

void RobotLayerView::floatFigure(const RobotScene& scene, double side, std::optional<Float> settlingFrom) {
    const double bob = scene.look.bob;
    // Only a frozen scene gets a height here; otherwise the resting values are those of a figure
    // on the ground, scale 1 and no shift.
    const double height =
        bob > 0 && scene.frozenTime ? RobotFloat::height(*scene.frozenTime / RobotFloat::period) : 0.0;
    // With a side of 320 and a bob of 1 the rise is -3 points, so a height of 0.5 gives a shift of
    // -1.5 and a scale of 1.004.
    const double rise = -side * bob * floatRise; // negative: upwards
    floating_.scaleX = floating_.scaleY = 1 + floatGrowth * height;
    floating_.translationY = rise * height;

    if (bob <= 0 || !scene.moves || !scene.floatBegan) {
        if (!settlingFrom) return;
        const double now = ticker().now();
        // The glide ends on the values just set on the layer, so nothing jumps when the animation
        // finishes.
        const Float to{.scale = floating_.scaleY, .translationY = floating_.translationY};
        for (const LayerProperty property : floatProperties) {
            const bool moves = property == LayerProperty::translationY;
            floating_.add(settleKey(property),
                          LayerAnimation::move(property,
                                               moves ? settlingFrom->translationY : settlingFrom->scale,
                                               moves ? to.translationY : to.scale, settle, now));
        }
        return;
    }
    // A glide left from an earlier stop would otherwise work on the same properties as the loops.
    for (const LayerProperty property : floatProperties)
        floating_.removeAnimation(settleKey(property));
    // The track depends on when the float began, not on the current time, so a replay of the scene
    // after a layout builds the same track again.
    const MotionTrack track = RobotFloat::track(*scene.floatBegan);
    const auto grow = [](double v) { return 1 + floatGrowth * v; };
    floating_.loop(track, LayerProperty::scaleX, grow);
    floating_.loop(track, LayerProperty::scaleY, grow);
    floating_.loop(track, LayerProperty::translationY, [rise](double v) { return rise * v; });
}

// Key times are shares of tapDuration: the value reaches `shut` at 8/27 (about 30%), holds it
// until 13/27 (about 48%) and returns to `open` over the remaining 14/27. Four keys make three
// segments, hence three curves.
void RobotLayerView::tap(Layer& layer, LayerProperty property, double open, double shut) {
    layer.add("tap." + std::string(keyPath(property)),
              LayerAnimation::keyframes(property, {0.0, 8.0 / 27.0, 13.0 / 27.0, 1.0},
                                        {open, shut, shut, open}, tapDuration, ticker().now(),
                                        {easeIn, linear, easeOut}));
}

// These hooks do nothing by default, so a subclass fills in just the stages it needs: build() is
// called by layout(), the next four by change(), and the last two during painting.
void RobotLayerView::build(double /*side*/, double /*scale*/) {}
void RobotLayerView::pose(const RobotScene& /*scene*/, bool /*animated*/) {}
void RobotLayerView::still(const RobotScene& /*scene*/, double /*side*/) {}
void RobotLayerView::run(const RobotScene& /*scene*/, double /*side*/) {}
void RobotLayerView::blink(const RobotScene& /*scene*/) {}
void RobotLayerView::paintUnder(QPainter& /*painter*/) {}
void RobotLayerView::adjust(QImage& /*picture*/) {}

// Answering true sends paint() through picture(), because adjust() needs the finished composite as
// pixels.
bool RobotLayerView::adjusts() const {
    return false;
}

// The revision is part of the kept picture's key, so raising it forces a new drawing even when no
// animation runs. A hosted view paints nothing itself, hence the host is asked to repaint.
void RobotLayerView::redraw() {
    ++revision_;
    if (host_)
        host_->update();
    else
        update();
}

void RobotLayerView::paintEvent(QPaintEvent* /*event*/) {
    if (host_) return; // the host paints the layers
    QPainter painter(this);
    const double ratio = RobotPainting::ratioOf(painter);
    // The callback runs once per band; after the first, layout() inside paint() finds its geometry
    // unchanged and returns at once.
    RobotPainting::inBands(painter, rect(), ratio, [&] { paint(painter, ticker().now(), ratio); });
}

void RobotLayerView::paint(QPainter& painter, double now, double ratio) {
    // Laid out at the ratio of the device being painted on, so the art is rebuilt first if it was
    // made for another scale.
    layout(ratio);
    if (adjusts()) {
        painter.drawImage(QPointF(0, 0), picture(now, ratio));
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    paintUnder(painter);
    rootLayer().render(painter, now);
    painter.restore();
}

const QImage& RobotLayerView::picture(double now, double ratio) {
    // Rounded up so that a partly covered last pixel is kept: a width of 33 at ratio 1.25 is
    // 41.25, which makes 42 pixels.
    const QSize pixels(static_cast<int>(std::ceil(width() * ratio)),
                       static_cast<int>(std::ceil(height() * ratio)));
    if (picture_.size() != pixels || picture_.devicePixelRatio() != ratio) {
        picture_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        picture_.setDevicePixelRatio(ratio);
        // The new image holds no drawing yet, while the revision may be unchanged, so the old key
        // must not match.
        pictureShows_.reset();
    }
    // Kept while nothing moves; while something does, for the one moment it was drawn at.
    const PictureKey key{revision_, rootLayer().hasAnimations() ? std::optional(now) : std::nullopt};
    if (pictureShows_ == key) return picture_;

    picture_.fill(Qt::transparent);
    {
        QPainter painter(&picture_);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        RobotPainting::inBands(painter, rect(), ratio, [&] {
            paintUnder(painter);
            rootLayer().render(painter, now);
        });
    }
    // The painter has ended with the block above, as it must before adjust() writes to the image's
    // pixels directly.
    adjust(picture_);
    pictureShows_ = key;
    return picture_;
}

// ---- RobotBodyView -------------------------------------------------------------------------

RobotBodyView::RobotBodyView(QWidget* parent, FrameTicker& ticker)
    : RobotLayerView(parent, ticker), body_(floating().addSublayer()), lids_(floating().addSublayer()),
      eyes_(lids_.addSublayer()) {}

void RobotBodyView::setTile(bool shown) {
    if (tileShown_ == shown) return;
    tileShown_ = shown;
    // Before the first layout the size is unknown, so the tile stays null here and build() fetches
    // it.
    tile_ =
        shown && drawn() ? RobotArt::asset(RobotArt::Asset::tile, drawn()->side, drawn()->scale) : QImage();
    redraw();
}

void RobotBodyView::setLevels(const ColorLevels& levels) {
    if (levels_ == levels) return;
    levels_ = levels;
    redraw();
}

// This view has art for the happy eyes only, and dim eyes are the same art at 0.3. The open,
// closed and dead eyes belong to the overlay, so here they give 0.
double RobotBodyView::eyesOpacity(RobotLook::Eyes eyes) {
    switch (eyes) {
    case Eyes::happy:
        return 1.0;
    case Eyes::dim:
        return 0.3;
    case Eyes::open:
    case Eyes::closed:
    case Eyes::dead:
        return 0.0;
    }
    return 0.0;
}

void RobotBodyView::build(double side, double scale) {
    const QSizeF square(side, side);
    body_.contents = RobotArt::asset(RobotArt::Asset::body, side, scale);
    eyes_.contents = RobotArt::asset(RobotArt::Asset::eyes, side, scale);
    for (Layer* layer : {&body_, &lids_, &eyes_}) {
        layer->bounds = square;
        layer->position = QPointF(side / 2, side / 2);
    }
    tile_ = tileShown_ ? RobotArt::asset(RobotArt::Asset::tile, side, scale) : QImage();
}

// The look fades `eyes_` while blinks work on its parent `lids_`, so a change of look and a blink
// can overlap without overwriting each other's opacity.
void RobotBodyView::pose(const RobotScene& scene, bool animated) {
    eyes_.fade(eyesOpacity(scene.look.eyes), animated);
}

void RobotBodyView::still(const RobotScene& scene, double /*side*/) {
    // A blink fades the eyes out here: a closure of 0.25 leaves the lids layer at 0.75, while the
    // overlay shows its shut eyes at 0.25 when the look is happy.
    const double closure =
        scene.look.blinks && scene.frozenTime ? RobotBlink::closure(*scene.frozenTime) : 0.0;
    lids_.opacity = 1 - closure;
}

void RobotBodyView::run(const RobotScene& scene, double /*side*/) {
    const Eyes eyes = scene.look.eyes;
    // For other eyes `eyes_` is faded to 0, so a loop would keep animating something that cannot
    // be seen.
    if (!scene.look.blinks || (eyes != Eyes::happy && eyes != Eyes::dim)) return;
    lids_.loop(RobotBlink::track(), LayerProperty::opacity, [](double v) { return 1 - v; });
}

void RobotBodyView::blink(const RobotScene& /*scene*/) {
    tap(lids_, LayerProperty::opacity, /*open=*/1, /*shut=*/0);
}

// The tile is painted directly rather than as a layer, so it stays still while the figure floats.
// picture() paints it before adjust(), so the colour levels apply to it too.
void RobotBodyView::paintUnder(QPainter& painter) {
    if (!tile_.isNull()) painter.drawImage(square(), tile_);
}

bool RobotBodyView::adjusts() const {
    return !levels_.isIdentity();
}

void RobotBodyView::adjust(QImage& picture) {
    applyLevels(picture, levels_);
}

// ---- RobotOverlayView ----------------------------------------------------------------------

RobotOverlayView::RobotOverlayView(QWidget* parent, FrameTicker& ticker)
    : RobotLayerView(parent, ticker), openEyes_(floating().addSublayer()),
      shutEyes_(floating().addSublayer()), blinkEyes_(floating().addSublayer()),
      deadEyes_(floating().addSublayer()), blue_(floating().addSublayer()), blueHalo_(blue_.addSublayer()),
      amber_(floating().addSublayer()), amberHalo_(amber_.addSublayer()), amberBall_(amber_.addSublayer()),
      red_(floating().addSublayer()), redHalo_(red_.addSublayer()), redBall_(red_.addSublayer()),
      shade_(floating().addSublayer()), snooze_(rootLayer().addSublayer()) {
    // Each wisp has a group that pose() fades, and copies made of two nested layers: the outer one
    // stretches, lifts and fades, the inner one holds the image and leans.
    for (Wisp& wisp : wisps_) {
        wisp.group = &floating().addSublayer();
        for (auto& [rise, lean] : wisp.copies) {
            rise = &wisp.group->addSublayer();
            lean = &rise->addSublayer();
        }
    }
    // The letters hang from the root layer by way of `snooze_`, not from the floating one, so they
    // do not bob with the figure.
    for (Layer*& letter : letters_)
        letter = &snooze_.addSublayer();
    openEyes_.anchorPoint = QPointF(0.5, 0.44597); // its squash closes toward the eye line
    redHalo_.opacity = 0.55;
    // Contents start hidden until a scene poses them.
    for (Layer* layer :
         {&openEyes_, &shutEyes_, &blinkEyes_, &deadEyes_, &blue_, &amber_, &red_, &shade_, &snooze_})
        layer->opacity = 0;
    for (const Wisp& wisp : wisps_)
        wisp.group->opacity = 0;
}

void RobotOverlayView::build(double side, double scale) {
    const auto placeAll = [&](const Part& part, std::initializer_list<Layer*> layers) {
        const auto piece = RobotArt::piece(part, side, scale);
        if (!piece) return;
        for (Layer* layer : layers)
            place(*layer, *piece);
    };
    placeAll(Part::openEyes(), {&openEyes_});
    // The same art serves two purposes: `shutEyes_` is the closed look, and `blinkEyes_` comes up
    // over happy eyes during a blink.
    placeAll(Part::shutEyes(), {&shutEyes_, &blinkEyes_});
    placeAll(Part::deadEyes(), {&deadEyes_});
    placeAll(Part::halo(Tint::blue), {&blueHalo_});
    placeAll(Part::halo(Tint::amber), {&amberHalo_});
    placeAll(Part::ball(Tint::amber), {&amberBall_});
    placeAll(Part::halo(Tint::red), {&redHalo_});
    placeAll(Part::ball(Tint::red), {&redBall_});
    placeAll(Part::shade(), {&shade_});

    for (std::size_t i = 0; i < wisps_.size(); ++i) {
        const auto piece = RobotArt::piece(Part::wisp(static_cast<int>(i)), side, scale);
        if (!piece) continue;
        const RobotWisp& shape = RobotWisp::all()[i];
        const RobotGeometry::WispRow& baseRow = shape.rows.back();
        // The middle of the wisp's lowest row, which stays in place while the wisp stretches and
        // leans above it.
        const QPointF base(side * shape.edge((baseRow.left + baseRow.right) / 2), side * baseRow.y);
        const QRectF frame = piece->frame;
        // The base as a share of the frame: a base at x 50 in a frame that starts at 40 and is 20
        // wide gives 0.5.
        const QPointF anchor((base.x() - frame.left()) / frame.width(),
                             (base.y() - frame.top()) / frame.height());
        for (auto& [rise, lean] : wisps_[i].copies) {
            rise->anchorPoint = anchor;
            rise->bounds = frame.size();
            rise->position = base;
            lean->anchorPoint = anchor;
            lean->contents = piece->image;
            lean->minificationFilter = Layer::Filter::trilinear;
            lean->bounds = frame.size();
            // In the outer layer's coordinates this is its own anchor point, so the image covers
            // that layer exactly and both transforms pivot on the same spot.
            lean->position = QPointF(anchor.x() * frame.width(), anchor.y() * frame.height());
        }
    }

    snooze_.anchorPoint = QPointF(0, 0);
    snooze_.position = square().topLeft();
    for (std::size_t i = 0; i < letters_.size(); ++i) {
        // Cleared first, so that still() and run() skip a letter that has no piece at this size.
        ways_[i].reset();
        const auto piece = RobotArt::piece(Part::snooze(static_cast<int>(i)), side, scale);
        if (!piece) continue;
        Layer& letter = *letters_[i];
        letter.anchorPoint = QPointF(0, 0);
        letter.minificationFilter = Layer::Filter::trilinear;
        place(letter, *piece);
        const double step = static_cast<double>(i);
        const QPointF origin = piece->frame.topLeft();
        // Each letter starts 0.07 of the side further left and 0.09 lower than the one before:
        // letter 0 goes from (0.77, 0.17) to (0.82, 0.06), letter 1 from (0.70, 0.26) to (0.75,
        // 0.15), each shifted by its piece's own offset.
        ways_[i] = Way{.from = QPointF((0.77 - 0.07 * step) * side, (0.17 + 0.09 * step) * side) + origin,
                       .to = QPointF((0.82 - 0.07 * step) * side, (0.06 + 0.09 * step) * side) + origin};
    }
}

void RobotOverlayView::pose(const RobotScene& scene, bool animated) {
    const RobotLook& look = scene.look;
    const auto shows = [animated](Layer& layer, bool shown) { layer.fade(shown ? 1.0 : 0.0, animated); };
    shows(openEyes_, look.eyes == Eyes::open);
    shows(shutEyes_, look.eyes == Eyes::closed);
    shows(deadEyes_, look.eyes == Eyes::dead);
    // Glowing and steady share one layer; they differ in the halo, which still() sets and run()
    // pulses only for glowing.
    shows(blue_, look.antenna == Antenna::glowing || look.antenna == Antenna::steady);
    shows(amber_, look.antenna == Antenna::amber);
    shows(red_, look.antenna == Antenna::red);
    shows(shade_, look.antenna == Antenna::dark);
    for (std::size_t i = 0; i < wisps_.size(); ++i)
        shows(*wisps_[i].group, static_cast<int>(i) < look.wisps);
    shows(snooze_, look.snoozes);
}

// Sets the values for the frozen time, or a resting picture when there is none. The formulas match
// the mappings in run(), so the two must be changed together.
void RobotOverlayView::still(const RobotScene& scene, double side) {
    const RobotLook& look = scene.look;
    const std::optional<double> at = scene.frozenTime;

    const double closure = at ? RobotBlink::closure(*at) : 0.0;
    blinkEyes_.opacity = look.eyes == Eyes::happy && look.blinks && at ? closure : 0.0;
    // Open eyes close by squashing, down to a tenth of their height at full closure, so a thin
    // line remains.
    openEyes_.scaleY = look.blinks && at ? 1 - 0.9 * closure : 1.0;

    // The resting pulse of 0.65 gives a glowing halo 0.75 × 0.65 = 0.4875, the same as the steady
    // one, and an amber halo 0.825.
    const double pulse = at ? RobotAntennaPulse::track().valueAt(*at) : 0.65;
    blueHalo_.opacity = look.antenna == Antenna::glowing ? 0.75 * pulse : 0.4875;
    amberHalo_.opacity = 0.5 + 0.5 * pulse;

    for (std::size_t i = 0; i < wisps_.size(); ++i) {
        const int wisp = static_cast<int>(i);
        const RobotWisp& shape = RobotWisp::all()[i];
        const double height = shape.rows.back().y - shape.rows.front().y;
        const double sway = at ? -swayReach * RobotSteamMotion::swayTrack(wisp).valueAt(*at) : 0.0;
        for (std::size_t j = 0; j < wisps_[i].copies.size(); ++j) {
            const auto& [rise, lean] = wisps_[i].copies[j];
            // Without a time, the first copy stands at phase 0.5, which gives full opacity and a
            // scale of 1, and any other at phase 0, which is invisible. One plain wisp is left.
            const double phase = at ? fraction(*at / RobotSteamMotion::period +
                                               RobotSteamMotion::lead(wisp, static_cast<int>(j)))
                                    : (j == 0 ? 0.5 : 0.0);
            // The lift begins only in the second half of the cycle: phase 0.75 raises the copy by
            // 0.0125 of the side.
            const double lift = at ? std::max(phase - 0.5, 0.0) * 0.05 : 0.0;
            const double strength = std::sin(std::numbers::pi * phase);
            rise->scaleY = 0.6 + 0.8 * phase;
            rise->translationY = -lift * side;
            // The squared sine is 0 at both ends of the cycle, which hides the jump as the phase
            // wraps; at phase 0.25 it is 0.5.
            rise->opacity = strength * strength;
            // Sway and height are both shares of the side, so their quotient is a slope that moves
            // the top of the wisp by the sway while the base stays put.
            lean->shear = sway / height;
        }
    }

    for (std::size_t i = 0; i < letters_.size(); ++i) {
        if (!ways_[i]) continue;
        const double t =
            at ? fraction(*at / RobotSnoozeMotion::period + RobotSnoozeMotion::lead(static_cast<int>(i)))
               : RobotSnoozeMotion::restPhases[i];
        letters_[i]->position = snapped(ways_[i]->from + t * (ways_[i]->to - ways_[i]->from));
        letters_[i]->opacity = std::sin(std::numbers::pi * t);
    }
}

QPointF RobotOverlayView::snapped(const QPointF& at) const {
    // Snapped in the view's coordinates, where device pixels lie on whole multiples.
    const double scale = drawn() ? drawn()->scale : this->scale();
    const QPointF origin = square().topLeft();
    // At scale 2 with an origin of 0.25, a position of 10.3 lies at 10.55 in the view, snaps to
    // 10.5 and comes back as 10.25.
    const auto snap = [scale](double v) { return std::round(v * scale) / scale; };
    const QPointF inView = origin + at;
    return QPointF(snap(inView.x()), snap(inView.y())) - origin;
}

void RobotOverlayView::run(const RobotScene& scene, double side) {
    const RobotLook& look = scene.look;
    if (look.blinks && look.eyes == Eyes::open)
        openEyes_.loop(RobotBlink::track(), LayerProperty::scaleY, [](double v) { return 1 - 0.9 * v; });
    if (look.blinks && look.eyes == Eyes::happy) blinkEyes_.loop(RobotBlink::track(), LayerProperty::opacity);
    if (look.antenna == Antenna::glowing)
        blueHalo_.loop(RobotAntennaPulse::track(), LayerProperty::opacity, [](double v) { return 0.75 * v; });
    if (look.antenna == Antenna::amber)
        amberHalo_.loop(RobotAntennaPulse::track(), LayerProperty::opacity,
                        [](double v) { return 0.5 + 0.5 * v; });

    for (std::size_t i = 0; i < wisps_.size(); ++i) {
        const int wisp = static_cast<int>(i);
        // pose() shows the wisps from the first up to this count, so the rest are hidden and need
        // no loops.
        if (wisp >= look.wisps) break;
        const RobotWisp& shape = RobotWisp::all()[i];
        const double height = shape.rows.back().y - shape.rows.front().y;
        for (std::size_t j = 0; j < wisps_[i].copies.size(); ++j) {
            const int copy = static_cast<int>(j);
            const auto& [rise, lean] = wisps_[i].copies[j];
            rise->loop(RobotSteamMotion::stretchTrack(wisp, copy), LayerProperty::scaleY);
            rise->loop(RobotSteamMotion::liftTrack(wisp, copy), LayerProperty::translationY,
                       [side](double v) { return -v * side; });
            rise->loop(RobotSteamMotion::fadeTrack(wisp, copy), LayerProperty::opacity);
            lean->loop(RobotSteamMotion::swayTrack(wisp), LayerProperty::shear,
                       [height](double v) { return -swayReach * v / height; });
        }
    }

    if (!look.snoozes) return;
    for (std::size_t i = 0; i < letters_.size(); ++i) {
        if (!ways_[i]) continue;
        // Copied, so that the mappings below do not refer to `ways_`, which build() resets.
        const Way way = *ways_[i];
        const int letter = static_cast<int>(i);
        const MotionTrack path = RobotSnoozeMotion::pathTrack(letter);
        // Both axes follow the same track, which keeps the letter on the straight line between its
        // two ends.
        letters_[i]->loop(path, LayerProperty::positionX,
                          [way](double v) { return way.from.x() + v * (way.to.x() - way.from.x()); });
        letters_[i]->loop(path, LayerProperty::positionY,
                          [way](double v) { return way.from.y() + v * (way.to.y() - way.from.y()); });
        letters_[i]->loop(RobotSnoozeMotion::strengthTrack(letter), LayerProperty::opacity);
    }
}

// Happy eyes blink in two views at once: the shut eyes appear here while the body's lids layer
// fades out on the same timing. Other looks get no blink from this view.
void RobotOverlayView::blink(const RobotScene& scene) {
    if (scene.look.eyes == Eyes::open) tap(openEyes_, LayerProperty::scaleY, /*open=*/1, /*shut=*/0.1);
    if (scene.look.eyes == Eyes::happy) tap(blinkEyes_, LayerProperty::opacity, /*open=*/0, /*shut=*/1);
}

} // namespace velkaro

namespace velkaro {

// Asks the device the engine really draws on, which can differ from the painter's nominal one when
// painting is redirected. With no device at all the ratio is 1.
double RobotPainting::ratioOf(QPainter& painter) {
    const QPaintEngine* engine = painter.paintEngine();
    const QPaintDevice* device = engine ? engine->paintDevice() : painter.device();
    return device ? device->devicePixelRatioF() : 1.0;
}

void RobotPainting::inBands(QPainter& painter, const QRectF& area, double ratio,
                            const std::function<void()>& paint) {
    // The band height is counted in device pixels, so at ratio 2 a band covers half as many
    // points. The ratio must be positive.
    const double band = bandLines / ratio;
    for (double top = area.top(); top < area.bottom(); top += band) {
        painter.save();
        // Intersecting keeps any clip the caller has set. The save and restore around each band
        // matter for the same reason: without them, the next band would be cut by the previous one
        // and come out empty.
        painter.setClipRect(QRectF(area.left(), top, area.width(), std::min(band, area.bottom() - top)),
                            Qt::IntersectClip);
        paint();
        painter.restore();
    }
}

} // namespace velkaro
