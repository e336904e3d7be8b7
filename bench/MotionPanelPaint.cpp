// The motion engine painting a scene like the open panel on a real X server: the hero's
// mascot, 96 pixels, awake with three wisps and moving (its float, blink, antenna halo and
// the steam's loops), and five dashed rings, one of them pulsing. It runs on the
// application's one frame ticker for the given seconds and prints the process's CPU time as
// a share of one core, with the frames painted. Run it through bench/motion_panel.sh (under
// Xvfb).
//
//   MotionPanelPaint [seconds]     (default 10)

#include "App/QtMainQueue.hpp"
#include "Platform/Clocks.hpp"
#include "UI/Color.hpp"
#include "UI/Panel/Model/RobotMotion.hpp"
#include "UI/Panel/MotionView.hpp"
#include "UI/Panel/PanelContext.hpp"
#include "UI/Panel/PanelMetrics.hpp"
#include "UI/Panel/Robot/RobotHero.hpp"
#include "UI/ReduceMotion.hpp"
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

void addRings(Layer& root) {
    constexpr double radius = 12.0;
    const double length = 2.0 * std::numbers::pi * radius;
    for (int i = 0; i < 5; ++i) {
        Layer& ring = root.addSublayer();
        ring.bounds = QSizeF(2 * radius, 2 * radius);
        ring.position = QPointF(20.0 + i * 34.0, 16.0);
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
    ReduceMotion::set(false);
    QtMainQueue main;
    PanelContext context(PanelContext::Services{.main = main, .clocks = SystemClocks::shared()});
    QWidget window;
    window.resize(320, 120);
    window.setPalette(Rendering::palette(Rendering::Scheme::light));
    window.setAutoFillBackground(true);
    RobotHero mascot(context, HeroMascot::side, &window);
    mascot.move(8, 8);
    mascot.setPose(HeroPose::awake(3));
    CountingView rings(&window);
    rings.setGeometry(140, 44, 180, 32); // a row of rings, as the agent list shows them
    addRings(rings.rootLayer());
    window.show();

    const double cpuBefore = processorSeconds();
    const double wallBefore = FrameTicker::shared().now();
    QTimer::singleShot(static_cast<int>(seconds * 1000.0), &application, &QApplication::quit);
    application.exec();
    const double cpu = processorSeconds() - cpuBefore;
    const double wall = FrameTicker::shared().now() - wallBefore;
    std::printf("platform %s, %.1f s: %d frames (%.1f a second), CPU %.2f s = %.1f %% of one core\n",
                qPrintable(QGuiApplication::platformName()), wall, rings.paints, rings.paints / wall, cpu,
                100.0 * cpu / wall);
    return 0;
}
