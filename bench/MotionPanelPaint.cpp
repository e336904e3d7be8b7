// The motion engine painting a scene like the open panel on a real X server: a 96-pixel
// figure with its loops (blink, antenna halo, three steam wisps with three loops and a
// lean each) and five dashed rings, one of them pulsing. It runs on the application's one
// frame ticker for the given seconds and prints the process's CPU time as a share of one
// core, with the frames painted. Run it through bench/motion_panel.sh (under Xvfb).
//
//   MotionPanelPaint [seconds]     (default 10)

#include "Platform/Clocks.hpp"
#include "UI/Color.hpp"
#include "UI/Panel/Model/RobotMotion.hpp"
#include "UI/Panel/MotionView.hpp"
#include "UI/Panel/PanelMetrics.hpp"
#include "UI/Rendering.hpp"

#include <QApplication>
#include <QPainter>
#include <QTimer>


#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

using namespace velkaro;

// A view that counts its paints.
class CountingView final : public MotionView {
  public:
    using MotionView::MotionView;
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent* event) override {
        ++paints;
        MotionView::paintEvent(event);
    }
};

QImage artwork(int side, const QColor& colour) {
    QImage image(side * 2, side * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(side * 0.15, side * 0.3, side * 0.7, side * 0.6), side * 0.12, side * 0.12);
    return image;
}

Layer& imageLayer(Layer& parent, QSizeF size, QPointF position, const QImage& image) {
    Layer& layer = parent.addSublayer();
    layer.bounds = size;
    layer.position = position;
    layer.contents = image;
    return layer;
}

void addFigure(Layer& root, double side) {
    const MotionTrack blink{.period = 4.6, .lead = 0.0, .phases = {0.0, 0.987, 0.993, 1.0}, .values = {0.0, 0.0, 1.0, 0.0}};
    Layer& figure = root.addSublayer();
    figure.bounds = QSizeF(side, side);
    figure.position = QPointF(side / 2.0 + 8.0, side / 2.0 + 8.0);
    imageLayer(figure, QSizeF(side, side), QPointF(side / 2, side / 2), artwork(static_cast<int>(side), QColor(220, 224, 232)));
    Layer& lids = imageLayer(figure, QSizeF(side * 0.5, side * 0.12), QPointF(side / 2, side * 0.55),
                             artwork(static_cast<int>(side / 2), QColor(60, 60, 70)));
    lids.loop(blink, LayerProperty::opacity, [](double v) { return 1.0 - v; });
    Layer& eyes = imageLayer(figure, QSizeF(side * 0.5, side * 0.12), QPointF(side / 2, side * 0.55),
                             artwork(static_cast<int>(side / 2), QColor(40, 200, 255)));
    eyes.loop(blink, LayerProperty::scaleY, [](double v) { return 1.0 - 0.9 * v; });
    Layer& halo = imageLayer(figure, QSizeF(side * 0.3, side * 0.3), QPointF(side / 2, side * 0.12),
                             artwork(static_cast<int>(side / 3), Color::brand()));
    halo.loop(RobotAntennaPulse::track(), LayerProperty::opacity, [](double v) { return 0.75 * v; });
    for (int wisp = 0; wisp < 3; ++wisp) {
        Layer& lean = figure.addSublayer();
        lean.bounds = QSizeF(side * 0.2, side * 0.4);
        lean.position = QPointF(side * (0.3 + 0.2 * wisp), side * 0.2);
        const double lead = wisp / 3.0;
        lean.loop(MotionTrack::sampled(2.4, lead, 24, [](double p) { return std::sin(2 * std::numbers::pi * p); }),
                  LayerProperty::shear, [](double v) { return -0.007 * v / 0.2; });
        Layer& rise = imageLayer(lean, QSizeF(side * 0.12, side * 0.2), QPointF(side * 0.1, side * 0.3),
                                 artwork(static_cast<int>(side / 6), QColor(255, 255, 255, 200)));
        rise.loop(MotionTrack::sampled(2.4, lead, 24, [](double p) { return 0.6 + 0.8 * p; }), LayerProperty::scaleY);
        rise.loop(MotionTrack::sampled(2.4, lead, 24, [](double p) { return p; }), LayerProperty::translationY,
                  [side](double v) { return -v * side * 0.3; });
        rise.loop(MotionTrack::sampled(2.4, lead, 24, [](double p) { return std::sin(std::numbers::pi * p); }),
                  LayerProperty::opacity);
    }
}

void addRings(Layer& root) {
    constexpr double radius = 12.0;
    const double length = 2.0 * std::numbers::pi * radius;
    for (int i = 0; i < 5; ++i) {
        Layer& ring = root.addSublayer();
        ring.bounds = QSizeF(2 * radius, 2 * radius);
        ring.position = QPointF(140.0 + i * 34.0, 60.0);
        QPainterPath circle;
        circle.addEllipse(QRectF(0, 0, 2 * radius, 2 * radius));
        const bool waiting = i == 4;
        ring.shape = LayerShape{.path = circle,
                                .strokeColor = waiting ? PanelMetrics::waitingAmber() : Color::brand(),
                                .fillColor = Qt::transparent,
                                .lineCap = Qt::RoundCap,
                                .dashPattern = waiting ? std::vector<double>{} : std::vector<double>{4.0, 3.0}};
        ring.lineWidth = 2.0;
        if (waiting)
            ring.loop(RingMotion::pulse(), LayerProperty::opacity);
        else
            ring.loop(RingMotion::turn(), LayerProperty::lineDashPhase, [length](double v) { return length * (1.0 - v); });
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (auto pinned = Rendering::pin(application, Rendering::Scheme::light); !pinned) {
        std::fprintf(stderr, "MotionPanelPaint: %s\n", pinned.error().c_str());
        return 1;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    CountingView view;
    view.resize(320, 120);
    addFigure(view.rootLayer(), 96.0);
    addRings(view.rootLayer());
    view.show();

    const double cpuBefore = processorSeconds();
    const double wallBefore = FrameTicker::shared().now();
    QTimer::singleShot(static_cast<int>(seconds * 1000.0), &application, &QApplication::quit);
    application.exec();
    const double cpu = processorSeconds() - cpuBefore;
    const double wall = FrameTicker::shared().now() - wallBefore;
    std::printf("platform %s, %.1f s: %d frames (%.1f a second), CPU %.2f s = %.1f %% of one core\n",
                qPrintable(QGuiApplication::platformName()), wall, view.paints, view.paints / wall, cpu,
                100.0 * cpu / wall);
    return 0;
}
