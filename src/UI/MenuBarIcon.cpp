#include "UI/MenuBarIcon.hpp"

#include "Platform/Places.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <cstdlib>
#include <unordered_map>

namespace velkaro {
namespace {

const QColor crossRed(0xFF, 0x3B, 0x30);
constexpr double dimmed = 0.45;

void fillSquares(QPainter& p, std::initializer_list<QPointF> corners, const QColor& color) {
    for (const auto& c : corners) p.fillRect(QRectF(c, QSizeF(1, 1)), color);
}

void drawEyes(QPainter& p, MenuBarLook::Eyes eyes, const QColor& ink, const QColor& crosses, bool onPixels) {
    using E = MenuBarLook::Eyes;
    for (const double x : {6.0, 12.0}) {
        switch (eyes) {
        case E::happy:
            if (onPixels) {
                fillSquares(p, {{x + 1, 10}, {x, 11}, {x + 2, 11}}, ink);
            } else {
                QPainterPath arch;
                arch.moveTo(x, 12);
                arch.quadTo(x + 1.5, 8.6, x + 3, 12);
                p.strokePath(arch, QPen(ink, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            }
            break;
        case E::open:
            if (onPixels) {
                // The pixel eyes sit at 7 and 12 so that they are symmetric in the face.
                p.fillRect(QRectF(x == 6.0 ? 7 : 12, 10, 2, 2), ink);
            } else {
                QPainterPath dot;
                dot.addEllipse(QRectF(x + 0.25, 9.75, 2.5, 2.5));
                p.fillPath(dot, ink);
            }
            break;
        case E::closed:
            p.fillRect(QRectF(x, onPixels ? 11 : 10.5, 3, 1), ink);
            break;
        case E::dead:
            if (onPixels) {
                fillSquares(p, {{x, 10}, {x + 2, 10}, {x + 1, 11}, {x, 12}, {x + 2, 12}}, crosses);
            } else {
                const QPen pen(crosses, 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
                p.setPen(pen);
                p.drawLine(QPointF(x + 0.25, 9.75), QPointF(x + 2.75, 12.25));
                p.drawLine(QPointF(x + 2.75, 9.75), QPointF(x + 0.25, 12.25));
            }
            break;
        }
    }
}

QPainterPath roundedBox(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

QColor MenuBarIcon::ink(const TrayColours& tray, SchemePreference scheme, const QPalette& palette,
                        std::string_view currentDesktop) {
    if (tray.foreground) {
        QColor stated = *tray.foreground;
        stated.setAlpha(255);
        return stated;
    }
    if (tray.background) {
        const auto luminance = [](const QColor& colour) {
            const auto channel = [](float c) { return c <= 0.04045F ? c / 12.92F : std::pow((c + 0.055F) / 1.055F, 2.4F); };
            return (0.2126F * channel(colour.redF())) + (0.7152F * channel(colour.greenF())) + (0.0722F * channel(colour.blueF()));
        };
        // White stands further than black from a background darker than this luminance.
        constexpr float middle = 0.179F; // where (1 + 0.05) / (L + 0.05) = (L + 0.05) / 0.05
        return luminance(*tray.background) < middle ? lightInk : darkInk;
    }
    switch (scheme) {
    case SchemePreference::dark: return lightInk;
    case SchemePreference::light: return darkInk;
    case SchemePreference::unknown: break;
    }
    if (namesDesktop(currentDesktop, "GNOME")) return lightInk;
    return palette.color(QPalette::WindowText);
}

QColor MenuBarIcon::currentInk(const TrayColours& tray) {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return ink(tray, DesktopScheme::current(), QGuiApplication::palette(), desktop ? desktop : "");
}

bool MenuBarIcon::draw(QPainter* painter, const MenuBarLook& look, const QColor& ink, const QColor& crosses) {
    if (!painter || !painter->isActive() || !painter->device()) return false;
    const double scale = std::fabs(painter->deviceTransform().m11());
    const bool onPixels = scale < 1.5;

    // The parts are combined in a layer of their own first, so that the face can clear
    // what the ears drew inside it and overlaps do not add up under the alpha.
    const double layerScale = std::max(scale, 1.0);
    QImage layer(static_cast<int>(std::ceil(width * layerScale)), static_cast<int>(std::ceil(height * layerScale)),
                 QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(layerScale);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath antenna;
        antenna.addEllipse(QRectF(9, 0, 3, 3));
        antenna.addRect(QRectF(10, 1.5, 1, 3));
        antenna.setFillRule(Qt::WindingFill);
        p.fillPath(antenna, ink);
        QPainterPath ears = roundedBox(QRectF(0, 8.5, 3, 5), 1.5);
        ears.addPath(roundedBox(QRectF(18, 8.5, 3, 5), 1.5));
        p.fillPath(ears, ink);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.fillPath(roundedBox(QRectF(2, 4, 17, 14), 6), Qt::black);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.strokePath(roundedBox(QRectF(2.5, 4.5, 16, 13), 5.5), QPen(ink, 1.0));
        drawEyes(p, look.eyes, ink, crosses, onPixels);
    }
    const double alpha = look.paused && look.opacity > dimmed ? dimmed : look.opacity;
    painter->save();
    painter->setOpacity(painter->opacity() * alpha);
    painter->drawImage(QRectF(0, 0, width, height), layer);
    painter->restore();
    return true;
}

QImage MenuBarIcon::render(const MenuBarLook& look, bool colored, const QColor& ink, int ratio) {
    QImage image(width * ratio, height * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    draw(&painter, look, ink, colored ? crossRed : ink);
    return image;
}

MenuBarIcon::Image MenuBarIcon::make(const MenuBarLook& look, bool colored, const QColor& ink) {
    Image out{QIcon(), QString::fromStdString(look.accessibilityLabel()), ink};
    for (const int ratio : {1, 2}) out.icon.addPixmap(QPixmap::fromImage(render(look, colored, ink, ratio)));
    return out;
}

MenuBarIcon::Image MenuBarIcon::image(const MenuBarLook& look, const QColor& ink) {
    static std::unordered_map<MenuBarLook, Image> cache;
    const auto found = cache.find(look);
    if (found != cache.end() && found->second.ink == ink) return found->second;
    Image made = make(look, look.eyes == MenuBarLook::Eyes::dead, ink);
    cache.insert_or_assign(look, made);
    return made;
}

} // namespace velkaro
