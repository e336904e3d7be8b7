/*
 * Builds a small tree of layers with three moving shapes and paints it at given media times into
 * images. No clock runs here: a scene's animations are fixed to a start time when it is built, and
 * the moment to show is passed in for each painting. A sheet builds one scene and paints that same
 * scene once per offset, so its columns differ only in time.
 */
#include "MotionScene.hpp"

#include "UI/Color.hpp"
#include "UI/Panel/Model/RobotMotion.hpp"
#include "UI/Panel/PanelMetrics.hpp"
#include "UI/Rendering.hpp"

#include <QGuiApplication>
#include <QPainter>

#include <cmath>
#include <numbers>

namespace velkaro {
namespace {

constexpr int labelHeight = 22;
constexpr double ringRadius = 44.0;

} // namespace

std::unique_ptr<Layer> MotionScene::build(double start) {
    auto root = std::make_unique<Layer>();
    root->anchorPoint = QPointF(0.0, 0.0);
    root->bounds = QSizeF(side, side);

    Layer& ring = root->addSublayer();
    ring.bounds = QSizeF(2 * ringRadius, 2 * ringRadius);
    ring.position = QPointF(side / 2.0, side / 2.0 - 6.0);
    QPainterPath circle;
    circle.addEllipse(QRectF(0.0, 0.0, 2 * ringRadius, 2 * ringRadius));
    ring.shape = LayerShape{.path = circle, .strokeColor = Color::brand(), .fillColor = Qt::transparent,
                            .lineCap = Qt::RoundCap, .dashPattern = {10.0, 8.0}};
    ring.lineWidth = 5.0;
    const double length = 2.0 * std::numbers::pi * ringRadius;
    // The track's value v is turned into a dash phase measured along the circle: 0 gives the whole
    // circumference, 2π × 44 or about 276.5, and 1 gives 0. The phase therefore falls as v rises.
    ring.loop(RingMotion::turn(), LayerProperty::lineDashPhase, [length](double v) { return length * (1.0 - v); });

    Layer& square = root->addSublayer();
    square.bounds = QSizeF(36.0, 36.0);
    // The ring's position is read after a second addSublayer, so references returned by earlier
    // calls have to stay valid while layers are added.
    square.position = ring.position;
    QPainterPath box;
    box.addRect(QRectF(0.0, 0.0, 36.0, 36.0));
    square.shape = LayerShape{.path = box, .strokeColor = Qt::transparent, .fillColor = PanelMetrics::waitingAmber(),
                              .lineCap = Qt::FlatCap, .dashPattern = {}};
    // The layer's own opacity equals the end value of the animation below, so the square has the
    // same look once the fade no longer applies. Change both together.
    square.opacity = 0.15;
    square.add("state.opacity",
               LayerAnimation::move(LayerProperty::opacity, 1.0, 0.15, PanelMetrics::stateChange(), start));

    Layer& bar = root->addSublayer();
    bar.bounds = QSizeF(24.0, 8.0);
    // The x of 96 is also where the slide below ends; a different value here would make the bar
    // jump when the animation gives way to it.
    bar.position = QPointF(96.0, side - 10.0);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0.0, 0.0, 24.0, 8.0), 4.0, 4.0);
    bar.shape = LayerShape{.path = rounded, .strokeColor = Qt::transparent, .fillColor = Color::brand(),
                           .lineCap = Qt::FlatCap, .dashPattern = {}};
    bar.add("state.position.x",
            LayerAnimation::move(LayerProperty::positionX, 24.0, 96.0, PanelMetrics::stateChange(), start));
    return root;
}

QImage MotionScene::frame(const Layer& scene, double at, double ratio, const QColor& background) {
    const int pixels = static_cast<int>(std::lround(side * ratio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // With the ratio set before the painter opens, the scene is drawn in the same 120-unit
    // coordinates at ratio 1 and 2, and only the pixel count changes.
    image.setDevicePixelRatio(ratio);
    image.fill(background);
    QPainter painter(&image);
    scene.render(painter, at);
    return image;
}

QImage MotionScene::sheet(double start, const std::vector<double>& offsets, double ratio) {
    const QPalette palette = Rendering::palette(Rendering::Scheme::light);
    const auto scene = build(start);
    const int columns = static_cast<int>(offsets.size());
    // Eight offsets at ratio 2 give 120 × 8 × 2 = 1920 pixels across and (120 + 22) × 2 = 284
    // down.
    QImage image(static_cast<int>(std::lround(side * columns * ratio)),
                 static_cast<int>(std::lround((side + labelHeight) * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(palette.color(QPalette::Window));
    QPainter painter(&image);
    painter.setFont(Rendering::font(12));
    painter.setPen(palette.color(QPalette::WindowText));
    for (int column = 0; column < columns; ++column) {
        const double offset = offsets[static_cast<std::size_t>(column)];
        // The frame carries the same ratio as the sheet, so it covers 120 units and lands pixel
        // for pixel without being scaled.
        painter.drawImage(QPointF(column * side, 0.0), frame(*scene, start + offset, ratio, palette.color(QPalette::Window)));
        const QRectF label(column * side, side, side, labelHeight);
        painter.drawText(label, Qt::AlignCenter, QStringLiteral("t = %1 s").arg(offset, 0, 'f', 2));
    }
    return image;
}

} // namespace velkaro
