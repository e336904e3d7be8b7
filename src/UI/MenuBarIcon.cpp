#include "UI/MenuBarIcon.hpp"

#include "Platform/Places.hpp"
#include "UI/Ink.hpp"

#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velkaro {
namespace {

const QColor crossRed(0xFF, 0x3B, 0x30);
constexpr double dimmed = 0.45;

QPainterPath roundedBox(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// One part of the icon in the 21 × 20 box, in the order they are drawn.
struct Part {
    enum class Kind {
        area,  // filled
        line,  // stroked `width` wide
        clear, // what the face covers, cleared of the parts before it
    };
    Kind kind = Kind::area;
    QPainterPath path;
    double width = 0;   // a line's
    bool round = false; // a line's ends and corners
    bool eye = false;   // in the crosses' colour where the eyes are dead
};

// The antenna, the ears, the face, which clears what the ears drew inside it, its rim and
// the eyes: pixel squares where `onPixels`, curves otherwise.
std::vector<Part> parts(MenuBarLook::Eyes eyes, bool onPixels) {
    using E = MenuBarLook::Eyes;
    using K = Part::Kind;
    std::vector<Part> out;
    QPainterPath antenna;
    antenna.addEllipse(QRectF(9, 0, 3, 3));
    antenna.addRect(QRectF(10, 1.5, 1, 3));
    antenna.setFillRule(Qt::WindingFill);
    out.push_back({.path = antenna});
    QPainterPath ears = roundedBox(QRectF(0, 8.5, 3, 5), 1.5);
    ears.addPath(roundedBox(QRectF(18, 8.5, 3, 5), 1.5));
    out.push_back({.path = ears});
    out.push_back({.kind = K::clear, .path = roundedBox(QRectF(2, 4, 17, 14), 6)});
    out.push_back({.kind = K::line, .path = roundedBox(QRectF(2.5, 4.5, 16, 13), 5.5), .width = 1.0});

    const auto square = [&](const QRectF& rect) {
        QPainterPath path;
        path.addRect(rect);
        out.push_back({.path = path, .eye = true});
    };
    const auto line = [&](const QPainterPath& path, double width) {
        out.push_back({.kind = K::line, .path = path, .width = width, .round = true, .eye = true});
    };
    for (const double x : {6.0, 12.0}) {
        switch (eyes) {
        case E::happy:
            if (onPixels) {
                for (const QPointF c : {QPointF(x + 1, 10), QPointF(x, 11), QPointF(x + 2, 11)}) square(QRectF(c, QSizeF(1, 1)));
            } else {
                QPainterPath arch;
                arch.moveTo(x, 12);
                arch.quadTo(x + 1.5, 8.6, x + 3, 12);
                line(arch, 1.2);
            }
            break;
        case E::open:
            if (onPixels) {
                // The pixel eyes sit at 7 and 12 so that they are symmetric in the face.
                square(QRectF(x == 6.0 ? 7 : 12, 10, 2, 2));
            } else {
                QPainterPath dot;
                dot.addEllipse(QRectF(x + 0.25, 9.75, 2.5, 2.5));
                out.push_back({.path = dot, .eye = true});
            }
            break;
        case E::closed:
            square(QRectF(x, onPixels ? 11 : 10.5, 3, 1));
            break;
        case E::dead:
            if (onPixels) {
                for (const QPointF c : {QPointF(x, 10), QPointF(x + 2, 10), QPointF(x + 1, 11), QPointF(x, 12), QPointF(x + 2, 12)})
                    square(QRectF(c, QSizeF(1, 1)));
            } else {
                for (const auto& [from, to] : {std::pair(QPointF(x + 0.25, 9.75), QPointF(x + 2.75, 12.25)),
                                               std::pair(QPointF(x + 2.75, 9.75), QPointF(x + 0.25, 12.25))}) {
                    QPainterPath stroke(from);
                    stroke.lineTo(to);
                    line(stroke, 1.1);
                }
            }
            break;
        }
    }
    return out;
}

// The opacity the whole icon is drawn at.
double opacityOf(const MenuBarLook& look) { return look.paused && look.opacity > dimmed ? dimmed : look.opacity; }

// A look's drawn pixmaps, with the name of its symbolic icon while one by that name is
// installed where the desktop's icon themes are looked for. The toolkit asks an engine for
// sizes in device pixels.
class LookEngine final : public QIconEngine {
  public:
    LookEngine(QIcon drawn, QString symbolicName) : drawn_(std::move(drawn)), symbolicName_(std::move(symbolicName)) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return drawn_.pixmap(size, /*devicePixelRatio=*/1.0, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return pixmap(size, mode, state).size();
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const double ratio = painter->device() ? painter->device()->devicePixelRatio() : qApp->devicePixelRatio();
        painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override { return drawn_.availableSizes(mode, state); }
    bool isNull() override { return drawn_.isNull(); }
    [[nodiscard]] QIconEngine* clone() const override { return new LookEngine(*this); }

    // Looked for each time: the package may be installed while the application runs.
    QString iconName() override {
        if (symbolicName_.isEmpty()) return {};
        const QString file = QStringLiteral("icons/%1/%2.svg").arg(QLatin1String(MenuBarIcon::symbolicFolder), symbolicName_);
        return QStandardPaths::locate(QStandardPaths::GenericDataLocation, file).isEmpty() ? QString() : symbolicName_;
    }

  private:
    QIcon drawn_;
    QString symbolicName_;
};

} // namespace

QColor MenuBarIcon::ink(const TrayColours& tray, SchemePreference scheme, const QPalette& palette,
                        std::string_view currentDesktop) {
    if (tray.foreground) {
        QColor stated = *tray.foreground;
        stated.setAlpha(255);
        // A tray's statement that its own pixels belie gives way to what they show.
        if (!tray.background || Ink::contrast(stated, *tray.background) >= minimumContrast) return stated;
    }
    if (tray.background) return Ink::isDarkColour(*tray.background) ? lightInk : darkInk;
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
        for (const Part& part : parts(look.eyes, /*onPixels=*/scale < 1.5)) {
            const QColor& colour = part.eye && look.eyes == MenuBarLook::Eyes::dead ? crosses : ink;
            switch (part.kind) {
            case Part::Kind::area: p.fillPath(part.path, colour); break;
            case Part::Kind::line:
                p.strokePath(part.path, part.round ? QPen(colour, part.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin)
                                                   : QPen(colour, part.width));
                break;
            case Part::Kind::clear:
                p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
                p.fillPath(part.path, Qt::black);
                p.setCompositionMode(QPainter::CompositionMode_SourceOver);
                break;
            }
        }
    }
    painter->save();
    painter->setOpacity(painter->opacity() * opacityOf(look));
    painter->drawImage(QRectF(0, 0, width, height), layer);
    painter->restore();
    return true;
}

// The toolkit's shapes and strokes go round their areas clockwise (a stroke's inner edge the
// other way): where the parts overlap (the ears and the antenna's stem with the rim) they add
// up under the non-zero rule.
MenuBarIcon::Outline MenuBarIcon::outline(const MenuBarLook& look) {
    QPainterPath path;
    for (const Part& part : parts(look.eyes, /*onPixels=*/false)) {
        switch (part.kind) {
        case Part::Kind::area: path.addPath(part.path); break;
        case Part::Kind::line: {
            QPainterPathStroker stroker;
            stroker.setWidth(part.width);
            stroker.setCapStyle(part.round ? Qt::RoundCap : Qt::SquareCap);
            stroker.setJoinStyle(part.round ? Qt::RoundJoin : Qt::BevelJoin);
            stroker.setCurveThreshold(0.01);
            path.addPath(stroker.createStroke(part.path));
            break;
        }
        case Part::Kind::clear:
            // What the face clears of the ears and the antenna is inside its rim, which is
            // drawn after it, and nothing else lies inside the face's outer edge.
            break;
        }
    }
    path.setFillRule(Qt::WindingFill);
    return {path, opacityOf(look)};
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
    QIcon drawn;
    for (const int ratio : {1, 2}) drawn.addPixmap(QPixmap::fromImage(render(look, colored, ink, ratio)));
    return {QIcon(new LookEngine(drawn, QString::fromStdString(symbolicName(look)))),
            QString::fromStdString(look.accessibilityLabel()), ink};
}

std::string MenuBarIcon::symbolicName(const MenuBarLook& look) {
    const double opacity = opacityOf(look);
    if (opacity != 1.0 && opacity != dimmed) return {};
    const char* eyes = "closed";
    switch (look.eyes) {
    case MenuBarLook::Eyes::happy: eyes = "happy"; break;
    case MenuBarLook::Eyes::open: eyes = "open"; break;
    case MenuBarLook::Eyes::closed: break;
    case MenuBarLook::Eyes::dead: eyes = "dead"; break;
    }
    return std::string("com.velkaro.app-") + eyes + (opacity < 1.0 ? "-dimmed" : "") + "-symbolic";
}

std::vector<MenuBarLook> MenuBarIcon::symbolicLooks() {
    std::vector<MenuBarLook> looks;
    for (const auto eyes : {MenuBarLook::Eyes::happy, MenuBarLook::Eyes::open, MenuBarLook::Eyes::closed, MenuBarLook::Eyes::dead})
        for (const double opacity : {1.0, dimmed}) looks.push_back({.eyes = eyes, .opacity = opacity});
    return looks;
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
