#include "UI/Color.hpp"

namespace velkaro {

const QColor& Color::brand() {
    static const QColor colour = QColor::fromRgbF(0.165F, 0.451F, 0.91F, 1.0F);
    return colour;
}

} // namespace velkaro
