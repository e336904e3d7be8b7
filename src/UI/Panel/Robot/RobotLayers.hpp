#pragma once

#include "UI/Panel/Model/ColorLevels.hpp"
#include "UI/Panel/Model/RobotLook.hpp"
#include "UI/Panel/MotionView.hpp"

#include <QImage>
#include <QRectF>
#include <array>
#include <optional>

// The mascot's two stacked layer views: the body underneath (the body bitmap and its happy
// eyes) and the overlay on top (the other eyes, the antenna lights, the shade, the steam and
// the snooze letters). Both turn a `RobotScene` into layer state on the motion engine: they
// build their contents for the current side and scale, pose the look, draw still frames,
// float, run the looping motions while the scene moves, and answer a tap with a short blink.
// All motion is the engine's animations; nothing of the views runs per frame but painting.
// Main thread only.
namespace velkaro {

// What the layer views show.
struct RobotScene {
    RobotLook look;
    // Motion is allowed: the panel is open, reduce motion is off and no time is frozen.
    bool moves = false;
    // A media time (seconds of the frame ticker's clock) whose still frame is drawn.
    std::optional<double> frozenTime{};
    // The media time at which the current float began; none while the figure does not float.
    std::optional<double> floatBegan{};
    // Clicks on the mascot so far; each increase asks for the tap response.
    int taps = 0;

    bool operator==(const RobotScene&) const = default;
};

// The base of the two views. A scene reaches the layers only through `change`, inside
// `withoutActions`; contents are built only when the side or the scale changes (each build
// is followed by the stored scene again, as a change from nothing).
//
// The view draws a square: by default the square of its width at its top left, or the one
// `setSquare` gives (the figure draws its layers over a square a little larger than itself).
// `side` is that square's side in points. The scale is the device-pixel ratio of what the
// view is painted on; before a paint, `scale()`.
//
// A view paints itself, or leaves that to a host (`setHost`): the figure paints both of its
// views into one picture of its own, and each view then asks the host for a paint whenever
// it would have painted.
class RobotLayerView : public MotionView {
  public:
    // The float's transform: a uniform scale and a vertical move (negative is up).
    struct Float {
        double scale = 1.0;
        double translationY = 0.0;
        bool operator==(const Float&) const = default;
    };
    // What the contents were last built for.
    struct Drawn {
        double side = 0;
        double scale = 0;
        QPointF origin; // of the square
        bool operator==(const Drawn&) const = default;
    };

    // How long a tap response runs; taps closer together than this are answered once.
    static constexpr double tapDuration = 0.27;

    explicit RobotLayerView(QWidget* parent = nullptr, FrameTicker& ticker = FrameTicker::shared());

    using QWidget::show;
    // Stores `scene` and, once contents are built, applies it as a change from the previous
    // one. A scene equal to the stored one does nothing.
    void show(const RobotScene& scene);
    [[nodiscard]] const std::optional<RobotScene>& scene() const { return scene_; }

    void setSquare(const QRectF& square);
    [[nodiscard]] QRectF square() const;

    // Leaves the painting to `host` (none: the view paints itself).
    void setHost(QWidget* host);
    // Paints the layers as shown at media time `now` with `painter`, which paints in the
    // view's coordinates on a device of `ratio` pixels a point; contents are built for that
    // ratio first when they were built for another.
    void paint(QPainter& painter, double now, double ratio);
    // Bumped by every change of what the view shows other than its running animations.
    [[nodiscard]] int revision() const { return revision_; }

    // The primary screen's device-pixel ratio without a window, 2 with no screen at all.
    [[nodiscard]] double scale() const override;
    void withoutActions(const std::function<void()>& body) override;
    void frame(double now) override;

    [[nodiscard]] const std::optional<Drawn>& drawn() const { return drawn_; }
    // The layer that floats, holding the parts that float with the figure.
    [[nodiscard]] Layer& floating() { return floating_; }
    [[nodiscard]] const Layer& floating() const { return floating_; }
    // The float's transform as shown at media time `now`.
    [[nodiscard]] Float floatShown(double now) const;

    // The media time of the last tap response; 0 before the first.
    [[nodiscard]] double lastTap() const { return lastTap_; }

  protected:
    // The single path of a scene to the layers: poses the look (animated only when the scene
    // moves and the look changed), removes every loop, draws the still frame, sets the float
    // (gliding back to rest when a moving float stops while motion goes on), and, when the
    // scene moves, adds the loops and answers new taps at most once per `tapDuration`.
    virtual void change(const std::optional<RobotScene>& old, const RobotScene& next);
    // Sets the float of `floating`: the still frame at the scene's frozen time (rest without
    // one), and the float loop from `floatBegan` when the scene moves and the look bobs. With
    // `settlingFrom`, a figure that does not float glides from there to rest in 0.3 s.
    virtual void floatFigure(const RobotScene& scene, double side, std::optional<Float> settlingFrom);
    // Plays the tap response on `property` of `layer` once: open, shut, shut, open at 0,
    // 0.08, 0.13 and 0.27 s, easing in, linear and easing out; a new tap replaces it.
    void tap(Layer& layer, LayerProperty property, double open, double shut);

    // What the subclasses draw: contents and geometry for a square of `side` points at
    // `scale` pixels a point, which parts are visible, the still frame of the scene's frozen
    // time (rest values without one), the loops, and the tap response.
    virtual void build(double side, double scale);
    virtual void pose(const RobotScene& scene, bool animated);
    virtual void still(const RobotScene& scene, double side);
    virtual void run(const RobotScene& scene, double side);
    virtual void blink(const RobotScene& scene);

    // Painted under the layers (in the view's coordinates).
    virtual void paintUnder(QPainter& painter);
    // Whether the layers are painted through a picture of their own, which `adjust` changes
    // before it is drawn; such a picture is kept while its layers hold no animation (and
    // for the moment it shows while they do).
    [[nodiscard]] virtual bool adjusts() const;
    virtual void adjust(QImage& picture);
    // Something the view shows changed: a new revision, and a paint.
    void redraw();

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // Builds contents when the side, the square or `scale` (by default `scale()`) changed.
    void layout(std::optional<double> scale = std::nullopt);
    [[nodiscard]] const QImage& picture(double now, double ratio);

    Layer& floating_;
    std::optional<RobotScene> scene_;
    std::optional<Drawn> drawn_;
    double lastTap_ = 0;
    std::optional<QRectF> square_;
    QWidget* host_ = nullptr;
    int revision_ = 0;
    struct PictureKey {
        int revision = 0;
        std::optional<double> time; // while the layers move
        bool operator==(const PictureKey&) const = default;
    };
    QImage picture_;
    std::optional<PictureKey> pictureShows_;
};

// The lower view: the body bitmap and, in `lids`, the happy eyes. The figure also gives it
// its tile, painted under the layers, and the look's colour levels, applied to the tile and
// the layers together.
class RobotBodyView : public RobotLayerView {
  public:
    explicit RobotBodyView(QWidget* parent = nullptr, FrameTicker& ticker = FrameTicker::shared());

    void setTile(bool shown);
    void setLevels(const ColorLevels& levels);
    [[nodiscard]] const ColorLevels& levels() const { return levels_; }

    [[nodiscard]] Layer& body() { return body_; }
    [[nodiscard]] Layer& lids() { return lids_; }
    [[nodiscard]] Layer& eyes() { return eyes_; }

    // The opacity of the happy eyes for `eyes`: 1 happy, 0.3 dim, else 0.
    [[nodiscard]] static double eyesOpacity(RobotLook::Eyes eyes);

  protected:
    void build(double side, double scale) override;
    void pose(const RobotScene& scene, bool animated) override;
    void still(const RobotScene& scene, double side) override;
    void run(const RobotScene& scene, double side) override;
    void blink(const RobotScene& scene) override;
    void paintUnder(QPainter& painter) override;
    [[nodiscard]] bool adjusts() const override;
    void adjust(QImage& picture) override;

  private:
    Layer& body_;
    Layer& lids_;
    Layer& eyes_;
    bool tileShown_ = false;
    QImage tile_;
    ColorLevels levels_;
};

// The upper view: everything of the mascot that changes with its look and is not the body.
class RobotOverlayView : public RobotLayerView {
  public:
    // One steam wisp: two copies half a cycle apart; `rise` carries a puff's growth, lift
    // and fade, `lean` (inside it) the image and the sideways sway.
    struct Wisp {
        Layer* group = nullptr;
        std::array<std::pair<Layer*, Layer*>, 2> copies{}; // rise, lean
    };
    // The path of a snooze letter's drawing origin, in the square's points.
    struct Way {
        QPointF from;
        QPointF to;
    };

    explicit RobotOverlayView(QWidget* parent = nullptr, FrameTicker& ticker = FrameTicker::shared());

    [[nodiscard]] Layer& openEyes() { return openEyes_; }
    [[nodiscard]] Layer& shutEyes() { return shutEyes_; }
    [[nodiscard]] Layer& blinkEyes() { return blinkEyes_; }
    [[nodiscard]] Layer& deadEyes() { return deadEyes_; }
    [[nodiscard]] Layer& blue() { return blue_; }
    [[nodiscard]] Layer& blueHalo() { return blueHalo_; }
    [[nodiscard]] Layer& amber() { return amber_; }
    [[nodiscard]] Layer& amberHalo() { return amberHalo_; }
    [[nodiscard]] Layer& red() { return red_; }
    [[nodiscard]] Layer& redHalo() { return redHalo_; }
    [[nodiscard]] Layer& shade() { return shade_; }
    [[nodiscard]] const std::array<Wisp, 3>& wisps() const { return wisps_; }
    [[nodiscard]] Layer& snooze() { return snooze_; }
    [[nodiscard]] Layer& letter(int index) { return *letters_.at(static_cast<std::size_t>(index)); }
    // Letter i's path; none for a letter whose piece could not be drawn.
    [[nodiscard]] const std::optional<Way>& way(int index) const {
        return ways_.at(static_cast<std::size_t>(index));
    }

  protected:
    void build(double side, double scale) override;
    void pose(const RobotScene& scene, bool animated) override;
    void still(const RobotScene& scene, double side) override;
    void run(const RobotScene& scene, double side) override;
    void blink(const RobotScene& scene) override;

  private:
    // A letter's drawing origin at `t` of its way, snapped to the device pixels.
    [[nodiscard]] QPointF snapped(const QPointF& at) const;

    Layer& openEyes_;
    Layer& shutEyes_;
    Layer& blinkEyes_;
    Layer& deadEyes_;
    Layer& blue_;
    Layer& blueHalo_;
    Layer& amber_;
    Layer& amberHalo_;
    Layer& amberBall_;
    Layer& red_;
    Layer& redHalo_;
    Layer& redBall_;
    Layer& shade_;
    std::array<Wisp, 3> wisps_;
    Layer& snooze_;
    std::array<Layer*, 2> letters_{};
    std::array<std::optional<Way>, 2> ways_;
};

// How the mascot's pictures are painted. The raster engine hands every blend of 96 lines or
// more to a pool of threads, and that hand-over costs more than a whole frame of the mascot;
// so its pictures are painted in bands of fewer lines.
namespace RobotPainting {

inline constexpr int bandLines = 64; // device pixels

// The device-pixel ratio of what `painter` paints on (an image, a window's backing store).
[[nodiscard]] double ratioOf(QPainter& painter);

// Calls `paint` once for each band of `area` (in the painter's coordinates, at `ratio`
// pixels a point), with the painter cut to that band.
void inBands(QPainter& painter, const QRectF& area, double ratio, const std::function<void()>& paint);

} // namespace RobotPainting

} // namespace velkaro
