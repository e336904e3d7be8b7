#include "UI/Rendering.hpp"

#include "UI/Color.hpp"
#include "UI/Ink.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <fontconfig/fontconfig.h>

#include <memory>
#include <vector>

namespace velkaro {
namespace {

constexpr const char* family = "DejaVu Sans";
constexpr const char* monospaceFamily = "DejaVu Sans Mono";
constexpr int defaultPixelSize = 13;

bool& pinned() {
    static bool value = false;
    return value;
}

// The font files fontconfig lists for the family `name`, regular and bold.
std::vector<std::string> fontFiles(const char* name) {
    std::vector<std::string> files;
    if (!FcInit()) return files;
    const std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(
        FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, name, nullptr), FcPatternDestroy);
    const std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> wanted(
        FcObjectSetBuild(FC_FILE, FC_STYLE, nullptr), FcObjectSetDestroy);
    const std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> found(
        FcFontList(nullptr, pattern.get(), wanted.get()), FcFontSetDestroy);
    if (!found) return files;
    for (int i = 0; i < found->nfont; ++i) {
        FcChar8* file = nullptr;
        FcChar8* style = nullptr;
        if (FcPatternGetString(found->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
        if (FcPatternGetString(found->fonts[i], FC_STYLE, 0, &style) != FcResultMatch) continue;
        const std::string styleName(reinterpret_cast<const char*>(style));
        if (styleName != "Book" && styleName != "Bold") continue; // no oblique or condensed faces
        files.emplace_back(reinterpret_cast<const char*>(file));
    }
    return files;
}

// The outline of a control's shape over what Fusion drew, 1 pixel wide: along the edge of
// `option`'s rectangle with its corners rounded by `radius`, or a circle for a radio button.
enum class Shape { box, circle };
void outline(QPainter& painter, const QStyleOption& option, Shape shape, double radius = 0) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Ink::edge(option.palette, option.state.testFlag(QStyle::State_Enabled)), 1.0));
    painter.setBrush(Qt::NoBrush);
    const QRect& box = option.rect;
    if (shape == Shape::circle) {
        // Over Fusion's circle, which it centres 1 pixel right of and below the rectangle's
        // centre() whatever its size: that point rounds down to a whole pixel, so the circle
        // sits in the middle of an even-sided rectangle and half a pixel right of and below
        // the middle of an odd-sided one.
        const double circleRadius = (box.width() + (box.width() + 1) % 2) / 2.0 - 1;
        painter.drawEllipse(QPointF(box.center()) + QPointF(1, 1), circleRadius, circleRadius);
    } else {
        painter.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
    painter.restore();
}

class EdgeStyle final : public QProxyStyle {
  public:
    EdgeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (!option || !painter) return;
        constexpr double buttonRadius = 2; // Fusion's
        switch (element) {
        case PE_IndicatorCheckBox:
            outline(*painter, *option, Shape::box);
            break;
        case PE_IndicatorRadioButton:
            outline(*painter, *option, Shape::circle);
            break;
        case PE_PanelButtonCommand: {
            // A flat button shows no shape until it is pressed.
            const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
            const bool flat = button && button->features.testFlag(QStyleOptionButton::Flat);
            if (!flat || (option->state & (State_Sunken | State_On))) outline(*painter, *option, Shape::box, buttonRadius);
            break;
        }
        case PE_FrameLineEdit:
            outline(*painter, *option, Shape::box, buttonRadius);
            break;
        default:
            break;
        }
    }
};

} // namespace

QStyle* Rendering::style() { return new EdgeStyle; }

QPalette Rendering::palette(Scheme scheme) {
    const bool light = scheme == Scheme::light;
    QPalette palette;
    const QColor window = light ? QColor(0xEC, 0xEC, 0xEC) : QColor(0x32, 0x32, 0x32);
    const QColor base = light ? QColor(0xFF, 0xFF, 0xFF) : QColor(0x1E, 0x1E, 0x1E);
    const QColor text = light ? QColor(0x1D, 0x1D, 0x1F) : QColor(0xF2, 0xF2, 0xF7);
    // Secondary texts stand at least 4.5:1 from the window, the sections and the bases, also
    // as small text draws them: its thin stems reach nine tenths of the colour.
    const QColor muted = light ? QColor(0x5A, 0x5A, 0x5E) : QColor(0xA4, 0xA4, 0xA9);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::PlaceholderText, muted);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    // White text on the highlight (a chosen menu item or list entry, selected text) and
    // links in the blue for text of the scheme.
    palette.setColor(QPalette::Highlight, Color::textBlue(/*onDark=*/false));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, Color::textBlue(/*onDark=*/!light));
    palette.setColor(QPalette::LinkVisited, Color::textBlue(/*onDark=*/!light));
    palette.setColor(QPalette::Disabled, QPalette::Text, muted);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, muted);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
    return palette;
}

std::expected<void, std::string> Rendering::loadFont() {
    static const std::expected<void, std::string> loaded = []() -> std::expected<void, std::string> {
        for (const char* wanted : {family, monospaceFamily}) {
            const auto files = fontFiles(wanted);
            if (files.empty()) return std::unexpected(std::string("fontconfig finds no ") + wanted);
            for (const auto& file : files) {
                if (QFontDatabase::addApplicationFont(QString::fromStdString(file)) < 0)
                    return std::unexpected("cannot load " + file);
            }
        }
        return {};
    }();
    return loaded;
}

QFont Rendering::font(int pixelSize) { return fontOf(family, pixelSize); }

QFont Rendering::monospaceFont(int pixelSize) {
    QFont font = fontOf(monospaceFamily, pixelSize);
    font.setStyleHint(QFont::Monospace);
    return font;
}

QFont Rendering::fontOf(const char* name, int pixelSize) {
    QFont font{QString::fromLatin1(name)};
    font.setPixelSize(pixelSize);
    font.setHintingPreference(QFont::PreferNoHinting);
    if (pinned()) font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

std::expected<void, std::string> Rendering::pin(QApplication& application, Scheme scheme) {
    if (auto loaded = loadFont(); !loaded) return loaded;
    pinned() = true;
    application.setStyle(style());
    application.setPalette(palette(scheme));
    application.setFont(font(defaultPixelSize));
    return {};
}

bool Rendering::isPinned() { return pinned(); }

} // namespace velkaro
