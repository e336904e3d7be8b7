#include "UI/Panel/Robot/RobotGlow.hpp"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace velkaro {
namespace {

// A normalised Gaussian kernel of `sigma` pixels over ±3 sigma (at least one tap each way).
std::vector<float> kernel(double sigma) {
    const int reach = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
    std::vector<float> taps(static_cast<std::size_t>(2 * reach + 1));
    double sum = 0;
    for (int i = -reach; i <= reach; ++i) {
        const double w = std::exp(-(i * i) / (2 * sigma * sigma));
        taps[static_cast<std::size_t>(i + reach)] = static_cast<float>(w);
        sum += w;
    }
    for (float& t : taps)
        t = static_cast<float>(t / sum);
    return taps;
}

// One pass of the separable blur over the four channels of `in` (rows of `width` pixels,
// `height` rows), along x when `alongX`, else along y. Outside the image is transparent.
void pass(const std::vector<float>& in, std::vector<float>& out, int width, int height,
          const std::vector<float>& taps, bool alongX) {
    const int reach = static_cast<int>(taps.size() / 2);
    const int length = alongX ? width : height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int at = alongX ? x : y;
            float acc[4] = {0, 0, 0, 0};
            const int from = std::max(-reach, -at), to = std::min(reach, length - 1 - at);
            for (int k = from; k <= to; ++k) {
                const int sx = alongX ? x + k : x, sy = alongX ? y : y + k;
                const float w = taps[static_cast<std::size_t>(k + reach)];
                const float* px = &in[(static_cast<std::size_t>(sy) * static_cast<std::size_t>(width) +
                                       static_cast<std::size_t>(sx)) *
                                      4];
                for (int c = 0; c < 4; ++c)
                    acc[c] += w * px[c];
            }
            float* o = &out[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                             static_cast<std::size_t>(x)) *
                            4];
            for (int c = 0; c < 4; ++c)
                o[c] = acc[c];
        }
    }
}

} // namespace

QColor RobotGlow::faded(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QImage RobotGlow::blurred(const QImage& image, double radius) {
    if (image.isNull()) return image;
    QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!(radius > 0.1)) return source;
    const int width = source.width(), height = source.height();
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    std::vector<float> a(count), b(count);
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            float* px = &a[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(x)) *
                           4];
            px[0] = static_cast<float>(qAlpha(line[x]));
            px[1] = static_cast<float>(qRed(line[x]));
            px[2] = static_cast<float>(qGreen(line[x]));
            px[3] = static_cast<float>(qBlue(line[x]));
        }
    }
    const auto taps = kernel(sigma(radius));
    pass(a, b, width, height, taps, /*alongX=*/true);
    pass(b, a, width, height, taps, /*alongX=*/false);

    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(image.devicePixelRatio());
    const auto channel = [](float v, int limit) {
        return std::clamp(static_cast<int>(std::lround(v)), 0, limit);
    };
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float* px = &a[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                  static_cast<std::size_t>(x)) *
                                 4];
            const int alpha = channel(px[0], 255);
            // Premultiplied channels never exceed their alpha.
            line[x] = qRgba(channel(px[1], alpha), channel(px[2], alpha), channel(px[3], alpha), alpha);
        }
    }
    return out;
}

QImage RobotGlow::shadow(const QImage& content, const QColor& color, double radius) {
    if (content.isNull()) return content;
    QImage tinted = content.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&tinted);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(QRect(QPoint(0, 0), tinted.size()), color);
    }
    return blurred(tinted, radius);
}

QImage RobotGlow::withShadow(const QImage& content, const QColor& color, double radius) {
    QImage out = shadow(content, color, radius);
    if (out.isNull()) return out;
    QPainter p(&out);
    p.drawImage(QPoint(0, 0), content);
    return out;
}

} // namespace velkaro
