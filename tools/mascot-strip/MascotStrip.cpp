/*
 * Draws a table of the panel's robot with a row for each pose and a column for each moment. Each
 * picture comes from the real hero widget, built afresh with fake clocks and a frozen time and
 * rendered into an image, so no state passes from one picture to the next. The strip takes its
 * size from the two lists, so a pose or time added there needs no change to the layout.
 */
#include "MascotStrip.hpp"

#include "Platform/ManualLoop.hpp"
#include "UI/Panel/FrameTicker.hpp"
#include "UI/Panel/PanelContext.hpp"
#include "UI/Panel/Robot/RobotHero.hpp"
#include "UI/PanelFonts.hpp"
#include "UI/Rendering.hpp"

#include <QPainter>
#include <cmath>

namespace velkaro {
namespace {

constexpr int labelWidth = 150;
constexpr int headerHeight = 26;
constexpr int cell = 124; // a frame's place, at ratio 1
constexpr int margin = 12;

} // namespace

const std::vector<MascotStrip::Pose>& MascotStrip::poses() {
    static const std::vector<Pose> all{
        {"awake, two wisps", HeroPose::awake(2)},
        {"awake, three wisps", HeroPose::awake(3)},
        {"reachable", HeroPose::reachable()},
        {"attentive", HeroPose::attentive()},
        {"asleep", HeroPose::asleep()},
        {"paused", HeroPose::paused()},
        {"off", HeroPose::off()},
        {"battery stop", HeroPose::safetyStop(HeroPose::SafetyKind::battery)},
        {"heat stop", HeroPose::safetyStop(HeroPose::SafetyKind::heat)},
        {"helper off", HeroPose::helperOff()},
    };
    return all;
}

const std::vector<double>& MascotStrip::times() {
    static const std::vector<double> all{0.0, 0.5, 1.6, 2.7, 4.54};
    return all;
}

QImage MascotStrip::frame(const HeroPose& pose, double time, double ratio, const QPalette& palette) {
    // The clocks and the context's frozen time get the same value, so both agree on the moment
    // shown. The objects are declared in the order they depend on each other, which also means the
    // hero is destroyed first and the clocks last.
    FakeClocks clocks(/*wall=*/1'800'000'000.0, /*awake=*/time);
    ManualLoop loop(clocks);
    FrameTicker ticker(clocks);
    PanelContext context(PanelContext::Services{.main = loop, .clocks = clocks, .ticker = ticker});
    context.setPanelFrozenTime(time);
    RobotHero hero(context);
    hero.setPalette(palette);
    hero.setPose(pose);
    // Rounds up so that a fractional ratio doesn't cut the last row or column: 97 points at ratio
    // 1.5 are 145.5, hence 146 pixels.
    QImage image(static_cast<int>(std::ceil(hero.width() * ratio)),
                 static_cast<int>(std::ceil(hero.height() * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(palette.color(QPalette::Window));
    // Without the window-background flag the widget doesn't fill its own background, so the colour
    // filled in above shows behind the figure.
    hero.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QImage MascotStrip::strip(double ratio) {
    const QPalette palette = Rendering::palette(Rendering::Scheme::light);
    const int columns = static_cast<int>(times().size());
    const int rows = static_cast<int>(poses().size());
    // In points: five times and ten poses give 150 + 5 * 124 + 12 = 782 by 26 + 10 * 124 = 1266,
    // or 1564 × 2532 pixels at ratio 2.
    const QSize size(labelWidth + columns * cell + margin, headerHeight + rows * cell);
    QImage image(static_cast<int>(std::lround(size.width() * ratio)),
                 static_cast<int>(std::lround(size.height() * ratio)), QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so the layout below stays in points at whatever ratio.
    image.setDevicePixelRatio(ratio);
    image.fill(palette.color(QPalette::Window));
    QPainter painter(&image);
    painter.setPen(palette.color(QPalette::WindowText));
    painter.setFont(PanelFonts::font(PanelFonts::Style::caption));
    for (int column = 0; column < columns; ++column) {
        const QRectF label(labelWidth + column * cell, 0, cell, headerHeight);
        painter.drawText(
            label, Qt::AlignCenter,
            QStringLiteral("t = %1 s").arg(times()[static_cast<std::size_t>(column)], 0, 'f', 2));
    }
    for (int row = 0; row < rows; ++row) {
        const Pose& pose = poses()[static_cast<std::size_t>(row)];
        const double top = headerHeight + row * cell;
        // The box is as high as the mascot, not the cell, so the name is centred beside the
        // figure.
        painter.drawText(QRectF(margin, top, labelWidth - margin, HeroMascot::side),
                         Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(pose.name));
        for (int column = 0; column < columns; ++column) {
            const QImage picture =
                frame(pose.pose, times()[static_cast<std::size_t>(column)], ratio, palette);
            // The picture carries the same ratio as the strip, so it is drawn at its size in
            // points without resampling. With a side of 96 the inset is (124 - 96) / 2 = 14.
            painter.drawImage(QPointF(labelWidth + column * cell + (cell - HeroMascot::side) / 2.0, top),
                              picture);
        }
    }
    return image;
}

} // namespace velkaro
