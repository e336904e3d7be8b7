// app-icon <folder>: draws the application's icon, the mascot's face in white on a tile
// of the brand colour, at the icon theme's usual sizes, as
// <folder>/hicolor/<N>x<N>/apps/com.velkaro.app.png, and a sheet of them all for people
// to look at, <folder>/app-icon.png; and the tray icon's symbolic icons, one per drawing of
// its looks, as <folder>/hicolor/symbolic/apps/<name>-symbolic.svg: the outline the tray
// icon is drawn from as one path in one dark ink that desktops recolour for their panels
// (GTK by the name's "-symbolic", KDE by the "current-color-scheme" style), a dimmed look
// by its opacity. The build runs it to make the icons it installs; it draws offscreen and
// reads nothing but its own art.

#include "UI/Color.hpp"
#include "UI/MenuBarIcon.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int sizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// The icon at `size` × `size` pixels. The tile leaves a margin of a sixteenth on each
// side, as the theme's other application icons do; below 32 pixels the face fills more
// of it, so that the eyes stay apart.
QImage icon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);

    const double margin = size / 16.0;
    const QRectF tile(margin, margin, size - 2 * margin, size - 2 * margin);
    const double radius = tile.width() * 0.225;
    const QColor brand = velkaro::Color::brand();
    QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
    fill.setColorAt(0, brand.lighter(125));
    fill.setColorAt(1, brand);
    QPainterPath shape;
    shape.addRoundedRect(tile, radius, radius);
    painter.fillPath(shape, fill);

    const double face = tile.width() * (size < 32 ? 0.86 : 0.68);
    const double scale = face / velkaro::MenuBarIcon::width;
    painter.translate(tile.center().x() - velkaro::MenuBarIcon::width * scale / 2,
                      tile.center().y() - velkaro::MenuBarIcon::height * scale / 2);
    painter.scale(scale, scale);
    const velkaro::MenuBarLook look{.eyes = velkaro::MenuBarLook::Eyes::open};
    velkaro::MenuBarIcon::draw(&painter, look, Qt::white, Qt::white);
    return image;
}

// Every size on a light and on a dark strip, the small ones also magnified four times
// without smoothing so that their pixels can be judged.
QImage sheet(const std::vector<QImage>& icons) {
    constexpr int gap = 16;
    constexpr int magnified = 4;
    int width = gap;
    for (const auto& image : icons) width += image.width() + gap;
    int zoomWidth = gap;
    for (const auto& image : icons)
        if (image.width() <= 48) zoomWidth += image.width() * magnified + gap;
    width = std::max(width, zoomWidth);
    const int row = 512 + 2 * gap;
    const int zoomRow = 48 * magnified + 2 * gap;
    QImage out(width, 2 * (row + zoomRow), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&out);
    for (int strip = 0; strip < 2; ++strip) {
        const int top = strip * (row + zoomRow);
        painter.fillRect(0, top, width, row + zoomRow, strip == 0 ? QColor(0xEE, 0xEE, 0xEE) : QColor(0x30, 0x30, 0x30));
        int x = gap;
        for (const auto& image : icons) {
            painter.drawImage(x, top + gap, image);
            x += image.width() + gap;
        }
        x = gap;
        for (const auto& image : icons) {
            if (image.width() > 48) continue;
            painter.drawImage(QRect(x, top + row + gap, image.width() * magnified, image.height() * magnified), image);
            x += image.width() * magnified + gap;
        }
    }
    return out;
}

// `value` to a thousandth, as short as it goes ("10", "8.333").
std::string number(double value) {
    char buffer[32];
    const double rounded = std::round(value * 1000) / 1000;
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, rounded == 0 ? 0.0 : rounded);
    return {buffer, result.ptr};
}

// `path` as SVG path data: absolute moves, lines and cubic curves, each subpath closed.
std::string pathData(const QPainterPath& path) {
    std::string out;
    const auto point = [&](int i) { return number(path.elementAt(i).x) + " " + number(path.elementAt(i).y); };
    for (int i = 0; i < path.elementCount(); ++i) {
        switch (path.elementAt(i).type) {
        case QPainterPath::MoveToElement:
            out += (out.empty() ? "M" : "ZM") + point(i);
            break;
        case QPainterPath::LineToElement: out += "L" + point(i); break;
        case QPainterPath::CurveToElement:
            out += "C" + point(i) + " " + point(i + 1) + " " + point(i + 2);
            i += 2; // its two data elements
            break;
        case QPainterPath::CurveToDataElement: break;
        }
    }
    return out.empty() ? out : out + "Z";
}

// The symbolic icon of `look`: 16 × 16, the 21 × 20 box centred in it.
std::string symbolic(const velkaro::MenuBarLook& look) {
    const auto outline = velkaro::MenuBarIcon::outline(look);
    const std::string opacity = outline.opacity < 1 ? " opacity=\"" + number(outline.opacity) + "\"" : "";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 -0.5 21 21\">\n"
           "  <style id=\"current-color-scheme\" type=\"text/css\">.ColorScheme-Text { color: #2e3436; }</style>\n"
           "  <path class=\"ColorScheme-Text\" fill=\"currentColor\"" +
           opacity + " d=\"" + pathData(outline.path) + "\"/>\n</svg>\n";
}

bool writeSymbolicIcons(const std::filesystem::path& folder) {
    const auto into = folder / velkaro::MenuBarIcon::symbolicFolder;
    std::error_code error;
    std::filesystem::create_directories(into, error);
    for (const auto& look : velkaro::MenuBarIcon::symbolicLooks()) {
        const auto file = into / (velkaro::MenuBarIcon::symbolicName(look) + ".svg");
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << symbolic(look);
        if (error || !out.flush()) {
            std::fprintf(stderr, "app-icon: cannot write %s\n", file.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/1);
    QGuiApplication application(argc, argv);
    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    std::vector<QImage> icons;
    for (const int size : sizes) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        const auto file = folder / "hicolor" / name / "apps" / "com.velkaro.app.png";
        std::error_code error;
        std::filesystem::create_directories(file.parent_path(), error);
        icons.push_back(icon(size));
        if (error || !icons.back().save(QString::fromStdString(file.string()), "PNG")) {
            std::fprintf(stderr, "app-icon: cannot write %s\n", file.c_str());
            return 1;
        }
    }
    if (!writeSymbolicIcons(folder)) return 1;
    const auto overview = folder / "app-icon.png";
    if (!sheet(icons).save(QString::fromStdString(overview.string()), "PNG")) {
        std::fprintf(stderr, "app-icon: cannot write %s\n", overview.c_str());
        return 1;
    }
    return 0;
}
