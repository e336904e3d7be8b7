/*
 * Hands out references to function-local statics, which live until the program ends; the dark
 * variants are constants of their own, not computed from the brand colour.
 */
#include "UI/Color.hpp"

namespace velkaro {

const QColor& Color::brand() {
    static const QColor colour = QColor::fromRgbF(0.165F, 0.451F, 0.91F, 1.0F);
    return colour;
}

const QColor& Color::textBlue(bool onDark) {
    static const QColor light(0x21, 0x5A, 0xB5);
    static const QColor dark(0x8A, 0xB2, 0xF2);
    return onDark ? dark : light;
}

const QColor& Color::shapeBlue(bool onDark) {
    static const QColor dark(0x4A, 0x88, 0xEB);
    return onDark ? dark : brand();
}

} // namespace velkaro
