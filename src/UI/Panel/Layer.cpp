/*
 * Keeps a tree of layers whose shown values are plain model fields overlaid by keyed animations,
 * and paints that tree with QPainter. Methods that animate put an entry in the layer's list and
 * tell the host found up the parent chain, so that frames run. A frame passes one media time down
 * the tree: each layer works out its values for that time, paints its contents, then its shape,
 * then its sublayers. Landed animations no longer affect what is shown but stay listed until
 * removeFinished drops them. Images drawn smaller can go through a cached chain of halved copies.
 */
#include "UI/Panel/Layer.hpp"

#include "Platform/Clocks.hpp"
#include "UI/Panel/PanelMetrics.hpp"
#include "UI/ReduceMotion.hpp"

#include <QPainter>
#include <QPen>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace velkaro {
namespace {

// Both loop and endLoops rely on this prefix: an animation added by hand under a key that starts
// with it is ended with the loops too.
constexpr std::string_view loopPrefix = "loop.";

} // namespace

std::string_view keyPath(LayerProperty property) {
    switch (property) {
    case LayerProperty::opacity: return "opacity";
    case LayerProperty::positionX: return "position.x";
    case LayerProperty::positionY: return "position.y";
    case LayerProperty::scaleX: return "transform.scale.x";
    case LayerProperty::scaleY: return "transform.scale.y";
    case LayerProperty::translationX: return "transform.translation.x";
    case LayerProperty::translationY: return "transform.translation.y";
    case LayerProperty::shear: return "transform.shear";
    case LayerProperty::lineWidth: return "lineWidth";
    case LayerProperty::lineDashPhase: return "lineDashPhase";
    case LayerProperty::contentsBlend: return "contents";
    }
    return "";
}

// The transform runs once over the key values here, not on each frame. The begin of 0 is never
// used for the value, because a repeating animation hands the media time straight to its track;
// loops with equal period and lead therefore stay in step whenever they were added.
LayerAnimation LayerAnimation::loop(LayerProperty property, const MotionTrack& track,
                                    const std::function<double(double)>& transform) {
    MotionTrack played = track;
    // An empty std::function would throw when called, so without a transform the values stay as
    // they are.
    if (transform)
        std::ranges::transform(played.values, played.values.begin(), transform);
    return LayerAnimation(property, std::move(played), /*repeats=*/true, /*begin=*/0.0);
}

LayerAnimation LayerAnimation::keyframes(LayerProperty property, std::vector<double> phases,
                                         std::vector<double> values, double duration, double begin,
                                         std::vector<CubicCurve> curves) {
    MotionTrack track{.period = duration, .lead = 0.0, .phases = std::move(phases), .values = std::move(values)};
    LayerAnimation animation(property, std::move(track), /*repeats=*/false, begin);
    animation.curves_ = std::move(curves);
    return animation;
}

LayerAnimation LayerAnimation::move(LayerProperty property, double from, double to, const Timing& timing,
                                    double begin) {
    // A move needs no phases, as valueAt reads only the first and last value and takes the
    // progress from the timing. The period is the timing's duration, which is what finishedAt
    // compares against.
    LayerAnimation animation(property,
                             MotionTrack{.period = timing.duration(), .lead = 0.0, .phases = {}, .values = {from, to}},
                             /*repeats=*/false, begin);
    animation.timing_ = timing;
    return animation;
}

double LayerAnimation::valueAt(double now) const {
    if (repeats_) return track_.valueAt(now);
    const double elapsed = now - begin_;
    if (timing_) {
        const double from = track_.values.front();
        const double to = track_.values.back();
        return from + (to - from) * timing_->progress(elapsed);
    }
    // Before the begin the phase is held at 0 and after the end at 1. A duration of zero or less
    // goes straight to phase 1, which also avoids dividing by zero.
    const double phase = track_.period > 0.0 ? std::clamp(elapsed / track_.period, 0.0, 1.0) : 1.0;
    return curves_.empty() ? track_.value(phase) : curvedValue(phase);
}

// Finds the segment that holds the phase and runs its curve over that segment alone. With phases
// 0, 0.25 and 1, phase 0.5 lies in segment 1, a third of the way along: (0.5 - 0.25) / 0.75. The
// division is never by zero, because upper_bound makes the next phase greater than the current
// one.
double LayerAnimation::curvedValue(double phase) const {
    const auto& phases = track_.phases;
    const auto next = std::upper_bound(phases.begin(), phases.end(), phase);
    if (next == phases.begin() || next == phases.end() || track_.values.size() < phases.size())
        return track_.value(phase); // outside the key frames: the first or last value
    const auto i = static_cast<std::size_t>(next - phases.begin()) - 1;
    if (i >= curves_.size()) return track_.value(phase);
    CubicCurve curve = curves_[i];
    // With a duration of 1 the curve can be asked with the fraction of the segment instead of
    // seconds.
    curve.duration = 1.0;
    const double progress = curve.progress((phase - phases[i]) / (phases[i + 1] - phases[i]));
    return track_.values[i] + progress * (track_.values[i + 1] - track_.values[i]);
}

// An animation whose begin is still ahead counts as unfinished, so it already covers the model
// value while it waits.
bool LayerAnimation::finishedAt(double now) const {
    return !repeats_ && now - begin_ >= track_.period;
}

Layer& Layer::addSublayer(std::unique_ptr<Layer> sublayer) {
    // The parent has to be set before the announcement, because the host is looked up through it.
    // The returned reference stays valid when more sublayers are added, since the vector holds
    // pointers and not the layers themselves.
    sublayer->parent_ = this;
    sublayers_.push_back(std::move(sublayer));
    if (!sublayers_.back()->animations_.empty()) announceAnimations();
    return *sublayers_.back();
}

// Climbs until a layer has a host or the root is reached, so the nearest host wins and the result
// is null when there is none.
LayerHost* Layer::host() const {
    const Layer* layer = this;
    while (layer->parent_ && !layer->host_)
        layer = layer->parent_;
    return layer->host_;
}

double Layer::mediaTime() const {
    if (const auto* hosting = host()) return hosting->mediaTime();
    return SystemClocks::shared().awakeNow();
}

void Layer::announceAnimations() const {
    if (auto* hosting = host()) hosting->animationsChanged();
}

double Layer::modelValue(LayerProperty property) const {
    switch (property) {
    case LayerProperty::opacity: return opacity;
    case LayerProperty::positionX: return position.x();
    case LayerProperty::positionY: return position.y();
    case LayerProperty::scaleX: return scaleX;
    case LayerProperty::scaleY: return scaleY;
    case LayerProperty::translationX: return translationX;
    case LayerProperty::translationY: return translationY;
    case LayerProperty::shear: return shear;
    case LayerProperty::lineWidth: return lineWidth;
    case LayerProperty::lineDashPhase: return lineDashPhase;
    // Without a running cross-fade the blend is complete, so the current contents are drawn in
    // full.
    case LayerProperty::contentsBlend: return 1.0;
    }
    return 0.0;
}

// Running animations are left alone, so a new model value shows only once no unfinished animation
// covers the property.
void Layer::setModelValue(LayerProperty property, double value) {
    switch (property) {
    case LayerProperty::opacity: opacity = value; break;
    case LayerProperty::positionX: position.setX(value); break;
    case LayerProperty::positionY: position.setY(value); break;
    case LayerProperty::scaleX: scaleX = value; break;
    case LayerProperty::scaleY: scaleY = value; break;
    case LayerProperty::translationX: translationX = value; break;
    case LayerProperty::translationY: translationY = value; break;
    case LayerProperty::shear: shear = value; break;
    case LayerProperty::lineWidth: lineWidth = value; break;
    case LayerProperty::lineDashPhase: lineDashPhase = value; break;
    case LayerProperty::contentsBlend: break; // only a cross-fade moves it
    }
}

// Animations replace the value and do not add up: of two running on one property, the one added
// later is shown. Once they have landed the model value shows again, which is why fade also sets
// the model to its target; otherwise the layer would jump back at the end.
double Layer::presentationValue(LayerProperty property, double now) const {
    double value = modelValue(property);
    for (const auto& [key, animation] : animations_) {
        if (animation.property() != property || animation.finishedAt(now)) continue;
        value = animation.valueAt(now);
    }
    return value;
}

void Layer::add(std::string key, LayerAnimation animation) {
    // Removing the old entry first keeps keys unique and puts the replacement at the end of the
    // list, where it takes precedence over older animations of the same property.
    removeAnimation(key);
    animations_.emplace_back(std::move(key), std::move(animation));
    announceAnimations();
}

void Layer::removeAnimation(std::string_view key) {
    std::erase_if(animations_, [&](const auto& entry) { return entry.first == key; });
}

// The pointer leads into the animation list, so it must not be kept across a call that adds or
// removes animations.
const LayerAnimation* Layer::animation(std::string_view key) const {
    const auto found = std::ranges::find(animations_, key, [](const auto& entry) -> std::string_view { return entry.first; });
    return found == animations_.end() ? nullptr : &found->second;
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& entry : animations_)
        keys.push_back(entry.first);
    return keys;
}

void Layer::loop(const MotionTrack& track, LayerProperty property, const std::function<double(double)>& transform) {
    add(std::string(loopPrefix) + std::string(keyPath(property)), LayerAnimation::loop(property, track, transform));
}

void Layer::endLoops() {
    std::erase_if(animations_, [](const auto& entry) { return entry.first.starts_with(loopPrefix); });
    for (const auto& sublayer : sublayers_)
        sublayer->endLoops();
}

void Layer::fade(double target, bool animated) {
    // The comparison is with the model, not with what is shown, so asking again for the target of
    // a running fade lets that fade carry on.
    if (opacity == target) return;
    if (animated && !ReduceMotion::isOn()) {
        const double now = mediaTime();
        // The start value is read before add drops the old fade and before the model changes. A
        // fade from 1 to 0 that is turned back while 0.4 is shown therefore starts at 0.4 and does
        // not jump.
        add("state.opacity",
            LayerAnimation::move(LayerProperty::opacity, presentationValue(LayerProperty::opacity, now), target,
                                 PanelMetrics::stateChange(), now));
    } else {
        removeAnimation("state.opacity");
    }
    opacity = target;
}

void Layer::setContents(QImage image, const std::optional<Timing>& timing) {
    if (timing && !ReduceMotion::isOn()) {
        // The old image has to be moved aside before the new one is stored below, or the
        // cross-fade would have nothing to fade from.
        previousContents_ = std::move(contents);
        const double now = mediaTime();
        add("state.contents", LayerAnimation::move(LayerProperty::contentsBlend, 0.0, 1.0, *timing, now));
    } else {
        previousContents_ = QImage();
        removeAnimation("state.contents");
    }
    contents = std::move(image);
}

bool Layer::hasAnimations() const {
    return !animations_.empty() ||
           std::ranges::any_of(sublayers_, [](const auto& sublayer) { return sublayer->hasAnimations(); });
}

void Layer::removeFinished(double now) {
    std::erase_if(animations_, [now](const auto& entry) { return entry.second.finishedAt(now); });
    // The old image is needed only while its cross-fade is listed; this also runs when the fade
    // was removed by key, so the image is not held longer.
    if (!animation("state.contents")) previousContents_ = QImage();
    for (const auto& sublayer : sublayers_)
        sublayer->removeFinished(now);
}

// Opacity multiplies down the tree: a sublayer at 0.5 inside a layer at 0.5 is painted at 0.25. A
// layer at zero returns before anything is saved or painted, and its sublayers are skipped with
// it.
void Layer::render(QPainter& painter, double now) const {
    const double shownOpacity = std::clamp(presentationValue(LayerProperty::opacity, now), 0.0, 1.0);
    if (shownOpacity <= 0.0) return;
    painter.save();
    painter.setOpacity(painter.opacity() * shownOpacity);
    // The order matters: the layer first moves to its position, then scales and shears, and last
    // shifts back by the anchor. With bounds of 40 by 20 and the anchor in the middle the last
    // shift is (-20, -10), so the anchor point stays in place while the scale changes. The
    // translation comes before the scale and is not scaled by it.
    painter.translate(presentationValue(LayerProperty::positionX, now) + presentationValue(LayerProperty::translationX, now),
                      presentationValue(LayerProperty::positionY, now) + presentationValue(LayerProperty::translationY, now));
    const QTransform local(presentationValue(LayerProperty::scaleX, now), 0.0,
                           presentationValue(LayerProperty::shear, now), presentationValue(LayerProperty::scaleY, now),
                           0.0, 0.0);
    painter.setTransform(local, /*combine=*/true);
    painter.translate(-anchorPoint.x() * bounds.width(), -anchorPoint.y() * bounds.height());
    paintContents(painter, now);
    paintShape(painter, now);
    for (const auto& sublayer : sublayers_)
        sublayer->render(painter, now);
    painter.restore();
}

void Layer::paintContents(QPainter& painter, double now) const {
    const QRectF target(QPointF(0.0, 0.0), bounds);
    const double blend = std::clamp(presentationValue(LayerProperty::contentsBlend, now), 0.0, 1.0);
    const double opacityHere = painter.opacity();
    if (blend < 1.0 && !previousContents_.isNull()) {
        // The two weights share the layer's opacity: at opacity 0.8 and blend 0.25 the old image
        // gets 0.6 and the new one 0.2.
        painter.setOpacity(opacityHere * (1.0 - blend));
        drawContents(painter, target, previousContents_);
    }
    if (!contents.isNull()) {
        painter.setOpacity(opacityHere * blend);
        drawContents(painter, target, contents);
    }
    // The shape and the sublayers build on the painter's opacity, so the blend must not leak into
    // them.
    painter.setOpacity(opacityHere);
}

void Layer::drawContents(QPainter& painter, const QRectF& target, const QImage& image) const {
    if (minificationFilter != Filter::trilinear || target.isEmpty()) {
        painter.drawImage(target, image);
        return;
    }
    // Image pixels per device pixel along each axis; the level is its base-2 logarithm.
    const QTransform device = painter.deviceTransform();
    const double sx = std::hypot(device.m11(), device.m12()) * target.width();
    const double sy = std::hypot(device.m21(), device.m22()) * target.height();
    // The axis that shrinks more decides. An image 256 wide drawn 64 device pixels wide gives 4,
    // which is level 2. The tiny lower bound avoids dividing by zero when a scale is 0.
    const double rho = std::max(image.width() / std::max(sx, 1e-9), image.height() / std::max(sy, 1e-9));
    if (rho <= 1.0) {
        painter.drawImage(target, image);
        return;
    }
    // The cache key identifies the image's data, so an unchanged image reuses its levels from
    // frame to frame.
    auto chain = std::ranges::find(mips_, image.cacheKey(), &MipChain::key);
    if (chain == mips_.end()) {
        if (mips_.size() >= 2) mips_.erase(mips_.begin()); // the contents and the previous ones
        mips_.push_back({.key = image.cacheKey(), .levels = mipLevels(image), .blends = {}});
        chain = std::prev(mips_.end());
    }
    // The level is capped at the last one, where the fraction is 0, so the level after the lower
    // one exists whenever it is needed below. A ratio of 3 gives level 1.585: lower level 1 and
    // step 19.
    const double level = std::min(std::log2(rho), static_cast<double>(chain->levels.size() - 1));
    const int lower = static_cast<int>(std::floor(level));
    // The blend between the two levels, in steps of 1/32.
    const int step = static_cast<int>(std::lround((level - lower) * 32));
    if (lower == 0 && step == 0) { // as good as the image itself
        painter.drawImage(target, image);
        return;
    }
    const QImage* drawn = &chain->levels[static_cast<std::size_t>(lower)];
    if (step == 32) {
        drawn = &chain->levels[static_cast<std::size_t>(lower + 1)];
    } else if (step > 0) {
        // Steps here run from 1 to 31, so multiplying the level by 64 keeps the keys of different
        // levels apart. The oldest blend is dropped once 16 are held.
        const int key = lower * 64 + step;
        auto found = std::ranges::find(chain->blends, key, &std::pair<int, QImage>::first);
        if (found == chain->blends.end()) {
            if (chain->blends.size() >= 16) chain->blends.erase(chain->blends.begin());
            const QImage& near = chain->levels[static_cast<std::size_t>(lower)];
            const QImage far = chain->levels[static_cast<std::size_t>(lower + 1)].scaled(
                near.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            const int weight = step * 8; // of 256
            QImage blended(near.size(), QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < near.height(); ++y) {
                const auto* a = reinterpret_cast<const QRgb*>(near.constScanLine(y));
                const auto* b = reinterpret_cast<const QRgb*>(far.constScanLine(y));
                auto* out = reinterpret_cast<QRgb*>(blended.scanLine(y));
                for (int x = 0; x < near.width(); ++x) {
                    // Adding 128 rounds to the nearest value: at step 16 the weight is 128, and
                    // 100 and 200 mix to 150.
                    const auto mix = [&](int u, int v) { return (u * (256 - weight) + v * weight + 128) >> 8; };
                    out[x] = qRgba(mix(qRed(a[x]), qRed(b[x])), mix(qGreen(a[x]), qGreen(b[x])),
                                   mix(qBlue(a[x]), qBlue(b[x])), mix(qAlpha(a[x]), qAlpha(b[x])));
                }
            }
            chain->blends.emplace_back(key, std::move(blended));
            found = std::prev(chain->blends.end());
        }
        drawn = &found->second;
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, *drawn);
    painter.restore();
}

// Averaging premultiplied pixels lets transparent ones add no colour of their own, so edges do not
// darken or tint. A side that has reached 1 stays there while the other goes on halving.
std::vector<QImage> mipLevels(const QImage& image) {
    std::vector<QImage> levels{image.convertToFormat(QImage::Format_ARGB32_Premultiplied)};
    while (levels.back().width() > 1 || levels.back().height() > 1) {
        const QImage& from = levels.back();
        const int width = std::max(1, from.width() / 2);
        const int height = std::max(1, from.height() / 2);
        QImage half(width, height, QImage::Format_ARGB32_Premultiplied);
        // Each pixel averages the pixels it covers; the last one of an odd row or column
        // takes the leftover one in too.
        for (int y = 0; y < height; ++y) {
            // The bounds split the source without gaps or overlaps: 5 rows become 2, the first
            // from rows 0 and 1, the second from rows 2 to 4.
            const int y0 = y * from.height() / height;
            const int y1 = (y + 1) * from.height() / height;
            auto* out = reinterpret_cast<QRgb*>(half.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const int x0 = x * from.width() / width;
                const int x1 = (x + 1) * from.width() / width;
                int r = 0, g = 0, b = 0, a = 0;
                for (int v = y0; v < y1; ++v) {
                    const auto* row = reinterpret_cast<const QRgb*>(from.constScanLine(v));
                    for (int u = x0; u < x1; ++u) {
                        r += qRed(row[u]);
                        g += qGreen(row[u]);
                        b += qBlue(row[u]);
                        a += qAlpha(row[u]);
                    }
                }
                const int n = (y1 - y0) * (x1 - x0);
                out[x] = qRgba((r + n / 2) / n, (g + n / 2) / n, (b + n / 2) / n, (a + n / 2) / n);
            }
        }
        half.setDevicePixelRatio(from.devicePixelRatio());
        levels.push_back(std::move(half));
    }
    return levels;
}

void Layer::paintShape(QPainter& painter, double now) const {
    if (!shape) return;
    const double width = presentationValue(LayerProperty::lineWidth, now);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(shape->fillColor);
    if (width <= 0.0 || shape->strokeColor.alpha() == 0) {
        painter.setPen(Qt::NoPen);
    } else {
        QPen pen(shape->strokeColor, width);
        pen.setCapStyle(shape->lineCap);
        if (!shape->dashPattern.empty()) {
            // Qt measures dashes in line widths; the layer's are in pixels.
            QList<qreal> pattern;
            // With a line width of 2, lengths of 6 and 4 become 3 and 2. The width is above zero
            // in this branch, so the division holds, and the phase is scaled the same way.
            for (double length : shape->dashPattern)
                pattern.push_back(length / width);
            if (pattern.size() % 2 != 0) pattern.append(pattern); // odd patterns repeat, as dash then gap
            pen.setDashPattern(pattern);
            pen.setDashOffset(presentationValue(LayerProperty::lineDashPhase, now) / width);
        }
        painter.setPen(pen);
    }
    painter.drawPath(shape->path);
}

} // namespace velkaro
