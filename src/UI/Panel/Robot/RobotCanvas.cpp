/*
 * Works out pixel sizes for images measured in points and makes the images, cleared and ready to
 * paint on.
 */
#include "UI/Panel/Robot/RobotCanvas.hpp"

#include <cmath>

namespace velkaro {

int RobotCanvas::pixelsCovering(double points, double scale) {
    const double product = points * scale;
    // The negated test also catches NaN, and the upper limit keeps the cast to int below from
    // overflowing.
    if (!(product > 0) || !std::isfinite(product) || product > 1 << 20) return 0;
    return static_cast<int>(std::ceil(product - 1e-6));
}

QImage RobotCanvas::make(QSizeF size, double scale) {
    const int width = pixelsCovering(size.width(), scale), height = pixelsCovering(size.height(), scale);
    if (width <= 0 || height <= 0) return {};
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(scale);
    return image;
}

} // namespace velkaro
