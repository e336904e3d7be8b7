/*
 * Judges from a colour's relative luminance whether it is dark, and picks the colours by role from
 * that. The roles with two forms ask isDark(), which looks at the palette's window colour alone,
 * while tint() and link() come straight from the palette. Nothing is stored, so a changed palette
 * counts from the next call.
 */
#include "UI/Ink.hpp"

#include <cmath>

namespace velkaro {
namespace {

// Replaces the alpha the colour had, unlike faded(), which scales it.
QColor withAlpha(const QColor& colour, double alpha) {
    QColor out = colour;
    out.setAlphaF(static_cast<float>(alpha));
    return out;
}

// sRGB's relative luminance: each channel made linear, then weighted.
float luminance(const QColor& colour) {
    const auto linear = [](float c) {
        return c <= 0.04045F ? c / 12.92F : std::pow((c + 0.055F) / 1.055F, 2.4F);
    };
    return 0.2126F * linear(colour.redF()) + 0.7152F * linear(colour.greenF()) + 0.0722F * linear(colour.blueF());
}

} // namespace

bool Ink::isDarkColour(const QColor& colour) {
    // Solved for L: the square root of 1.05 * 0.05 is about 0.229, and less 0.05 that is 0.179.
    constexpr float middle = 0.179F; // where (1 + 0.05) / (L + 0.05) = (L + 0.05) / (0 + 0.05)
    return luminance(colour) < middle;
}

double Ink::contrast(const QColor& one, const QColor& other) {
    // The 0.05 keeps the divisor above zero for black: white and black give 1.05 / 0.05 = 21. The
    // larger sum is divided by the smaller, so the order of the arguments does not matter.
    const double a = luminance(one) + 0.05;
    const double b = luminance(other) + 0.05;
    return a > b ? a / b : b / a;
}

bool Ink::isDark(const QPalette& palette) { return isDarkColour(palette.color(QPalette::Window)); }

QColor Ink::secondary(const QPalette& palette) {
    return withAlpha(palette.color(QPalette::WindowText), isDark(palette) ? 0.62 : 0.65);
}

QColor Ink::tertiary(const QPalette& palette) {
    return withAlpha(palette.color(QPalette::WindowText), isDark(palette) ? 0.25 : 0.26);
}

QColor Ink::separator(const QPalette& palette) {
    return withAlpha(palette.color(QPalette::WindowText), isDark(palette) ? 0.16 : 0.12);
}

QColor Ink::edge(const QPalette& palette, bool enabled) {
    const QColor edge = isDark(palette) ? QColor(0x86, 0x86, 0x86) : QColor(0x80, 0x80, 0x80);
    return enabled ? edge : faded(edge, 0.5);
}

QColor Ink::tint(const QPalette& palette) { return palette.color(QPalette::Highlight); }

QColor Ink::link(const QPalette& palette) { return palette.color(QPalette::Link); }

QColor Ink::orange(const QPalette& palette) {
    return isDark(palette) ? QColor::fromRgbF(1.0F, 0.624F, 0.039F) : QColor::fromRgbF(1.0F, 0.584F, 0.0F);
}

QColor Ink::red(const QPalette& palette) {
    return isDark(palette) ? QColor::fromRgbF(1.0F, 0.271F, 0.227F) : QColor::fromRgbF(1.0F, 0.231F, 0.188F);
}

QColor Ink::orangeText(const QPalette& palette) {
    // The dark form is the same orange as orange() gives, 0x9F / 255 being 0.624; the light form
    // is much deeper.
    return isDark(palette) ? QColor(0xFF, 0x9F, 0x0A) : QColor(0x9E, 0x46, 0x00);
}

QColor Ink::redText(const QPalette& palette) {
    return isDark(palette) ? QColor(0xFF, 0x81, 0x79) : QColor(0xB8, 0x00, 0x0E);
}

QColor Ink::greenText(const QPalette& palette) {
    return isDark(palette) ? QColor(0x30, 0xD1, 0x58) : QColor(0x1A, 0x6E, 0x2F);
}

QColor Ink::mix(const QColor& from, const QColor& to, double t) {
    // `t` is not clamped. A quarter of the way from 0.2 to 0.6 is 0.2 + 0.25 * 0.4 = 0.3.
    const auto along = [t](float a, float b) { return a + static_cast<float>(t) * (b - a); };
    return QColor::fromRgbF(along(from.redF(), to.redF()), along(from.greenF(), to.greenF()), along(from.blueF(), to.blueF()),
                            along(from.alphaF(), to.alphaF()));
}

QColor Ink::faded(QColor colour, double factor) {
    // An alpha of 0.8 with a factor of 0.5 becomes 0.4.
    colour.setAlphaF(static_cast<float>(colour.alphaF() * factor));
    return colour;
}

} // namespace velkaro
