#pragma once

#include "UI/Panel/Model/MotionTrack.hpp"
#include "UI/Panel/Timing.hpp"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QPainter;

namespace velkaro {

// The numeric properties of a layer that animations drive. Their key paths name the keys
// of animations: a loop on `scaleY` lives under "loop.transform.scale.y".
enum class LayerProperty {
    opacity,
    positionX,
    positionY,
    scaleX,
    scaleY,
    translationX,
    translationY,
    shear, // the y-into-x term of the transform: x' = x + shear × y
    lineWidth,
    lineDashPhase,
    contentsBlend, // how far a cross-fade has gone from the previous contents (1: done)
};

[[nodiscard]] std::string_view keyPath(LayerProperty property);

// One animation of one property, on the media clock (seconds of CLOCK_MONOTONIC).
class LayerAnimation {
  public:
    // An endless loop of `track`'s values passed through `transform`: at media time t it
    // shows transform(track.value(frac(t ÷ period + lead))), whenever it was added, which
    // is exactly the still frame of t.
    [[nodiscard]] static LayerAnimation loop(LayerProperty property, const MotionTrack& track,
                                             const std::function<double(double)>& transform = {});
    // Key frames played once from `begin` over `duration` seconds, then removed. Without
    // `curves` every segment between two key frames is linear; with them, segment i runs
    // along curves[i], stretched over the segment's share of the time (the curves' own
    // durations are not used). Segments beyond the curves given are linear.
    [[nodiscard]] static LayerAnimation keyframes(LayerProperty property, std::vector<double> phases,
                                                  std::vector<double> values, double duration, double begin,
                                                  std::vector<CubicCurve> curves = {});
    // From `from` to `to`, starting at `begin`, with a spring or a curve; removed when it
    // has landed.
    [[nodiscard]] static LayerAnimation move(LayerProperty property, double from, double to, const Timing& timing,
                                             double begin);

    [[nodiscard]] LayerProperty property() const { return property_; }
    [[nodiscard]] bool repeats() const { return repeats_; }
    [[nodiscard]] double valueAt(double now) const;
    // True once a one-off animation has landed; never for a loop.
    [[nodiscard]] bool finishedAt(double now) const;

  private:
    LayerAnimation(LayerProperty property, MotionTrack track, bool repeats, double begin)
        : property_(property), track_(std::move(track)), repeats_(repeats), begin_(begin) {}
    [[nodiscard]] double curvedValue(double phase) const;

    LayerProperty property_;
    MotionTrack track_; // key frames, with the loop's transform already applied
    bool repeats_;
    double begin_;
    std::optional<Timing> timing_; // a move: track_ holds from and to
    std::vector<CubicCurve> curves_; // key frames: the curve of each segment
};

// What a layer tree is hosted by: the media clock, and a note that animations changed so
// that frames run.
class LayerHost {
  public:
    virtual ~LayerHost() = default;
    [[nodiscard]] virtual double mediaTime() const = 0;
    virtual void animationsChanged() = 0;
};

// The path and stroke of a shape layer, in the layer's own coordinates.
struct LayerShape {
    QPainterPath path;
    QColor strokeColor = Qt::black;
    QColor fillColor = Qt::transparent;
    Qt::PenCapStyle lineCap = Qt::FlatCap;
    std::vector<double> dashPattern; // dash and gap lengths in pixels; empty: a solid line
};

// One layer of a retained tree. Geometry runs top-down from the top left: `position` is
// where the anchor point (a fraction of `bounds`) sits in the parent, and the transform
// scales, shears and translates about that point. Model values are plain fields; what
// is shown at a media time (the presentation) is the model with the running animations
// applied, the most recently added one last. Setting a model value never animates by
// itself. Main thread only.
class Layer {
  public:
    Layer() = default;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    double opacity = 1.0;
    QPointF position;
    QPointF anchorPoint{0.5, 0.5};
    QSizeF bounds;
    double scaleX = 1.0;
    double scaleY = 1.0;
    double translationX = 0.0;
    double translationY = 0.0;
    double shear = 0.0;
    double lineWidth = 1.0;
    double lineDashPhase = 0.0;
    QImage contents; // drawn into the bounds
    // How contents drawn smaller than the image are filtered: `linear` samples the image
    // itself; `trilinear` samples a chain of halved images, blending between the two
    // levels nearest the drawn size, so that fine strokes do not shimmer as they shrink.
    enum class Filter { linear, trilinear };
    Filter minificationFilter = Filter::linear;
    std::optional<LayerShape> shape;

    // Adds `sublayer` above the existing ones and returns it.
    Layer& addSublayer(std::unique_ptr<Layer> sublayer);
    Layer& addSublayer() { return addSublayer(std::make_unique<Layer>()); }
    [[nodiscard]] const std::vector<std::unique_ptr<Layer>>& sublayers() const { return sublayers_; }
    [[nodiscard]] Layer* parent() const { return parent_; }

    // A tree is hosted at its root; a layer without a host reads the system's media clock.
    void setHost(LayerHost* host) { host_ = host; }
    [[nodiscard]] double mediaTime() const;

    [[nodiscard]] double modelValue(LayerProperty property) const;
    void setModelValue(LayerProperty property, double value);
    [[nodiscard]] double presentationValue(LayerProperty property, double now) const;

    // Adds `animation` under `key`, replacing one already there.
    void add(std::string key, LayerAnimation animation);
    void removeAnimation(std::string_view key);
    [[nodiscard]] const LayerAnimation* animation(std::string_view key) const;
    [[nodiscard]] std::vector<std::string> animationKeys() const;

    // Plays `track` on `property` without end, under "loop." and the property's key path;
    // a loop already running there is replaced.
    void loop(const MotionTrack& track, LayerProperty property, const std::function<double(double)>& transform = {});
    // Removes every animation whose key begins with "loop." from this layer and then from
    // each sublayer, depth first; other animations stay.
    void endLoops();
    // Brings the opacity to `target`: with the state-change spring under "state.opacity"
    // from the opacity shown now when `animated`, else at once, cancelling a running fade.
    // Nothing at all happens when the model opacity already is the target. With reduce
    // motion on, an animated fade lands at once too.
    void fade(double target, bool animated);
    // Replaces the contents, cross-fading from the old ones with `timing` under
    // "state.contents" when one is given and reduce motion is off.
    void setContents(QImage image, const std::optional<Timing>& timing);

    // Whether the tree holds an animation, landed or not; `removeFinished` forgets those
    // that have landed by `now` (after the frame that shows them landed).
    [[nodiscard]] bool hasAnimations() const;
    void removeFinished(double now);

    // Paints the tree as it is shown at media time `now`.
    void render(QPainter& painter, double now) const;

  private:
    [[nodiscard]] LayerHost* host() const;
    void announceAnimations() const;
    void paintContents(QPainter& painter, double now) const;
    void paintShape(QPainter& painter, double now) const;
    // Draws `image` into `target` with the minification filter.
    void drawContents(QPainter& painter, const QRectF& target, const QImage& image) const;

    Layer* parent_ = nullptr;
    LayerHost* host_ = nullptr;
    std::vector<std::unique_ptr<Layer>> sublayers_;
    std::vector<std::pair<std::string, LayerAnimation>> animations_; // in the order added
    QImage previousContents_;
    // The halved images of the contents drawn last, and their blends by level.
    struct MipChain {
        qint64 key = 0;
        std::vector<QImage> levels; // levels[0] is the image, each next one half as large
        std::vector<std::pair<int, QImage>> blends;
    };
    mutable std::vector<MipChain> mips_;
};

// The mip chain of `image`: the image, then each level half the one before (a 2 × 2 box
// average, an odd last row or column kept in), down to one pixel.
[[nodiscard]] std::vector<QImage> mipLevels(const QImage& image);

} // namespace velkaro
