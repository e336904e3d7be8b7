#include "UI/Panel/Robot/RobotGlow.hpp"

#include <QPainter>
#include <QRect>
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

// The pixels of `area` of an image as floats, `channels` per pixel, row by row; addressed
// in the image's coordinates. Only the area is stored, so that blurring a small shape on a
// large image costs what the shape needs.
struct Plane {
    QRect area;
    int channels = 0;
    std::vector<float> values;

    Plane(const QRect& a, int c)
        : area(a), channels(c), values(static_cast<std::size_t>(a.width()) *
                                       static_cast<std::size_t>(a.height()) * static_cast<std::size_t>(c)) {}
    [[nodiscard]] float* at(int x, int y) {
        const auto row = static_cast<std::size_t>(y - area.top()),
                   column = static_cast<std::size_t>(x - area.left());
        return &values[(row * static_cast<std::size_t>(area.width()) + column) *
                       static_cast<std::size_t>(channels)];
    }
};

// The pixels of `image` (premultiplied ARGB32) that are not fully transparent, grown by
// `reach` and kept inside the image: all that a blur of that reach can change.
QRect reachedBy(const QImage& image, int reach) {
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) == 0) continue; // premultiplied: nothing to spread
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return {};
    return QRect(QPoint(left, top), QPoint(right, bottom)).adjusted(-reach, -reach, reach, reach) &
           image.rect();
}

// One pass of the separable blur over `in` into `out`, along x when `alongX`, else along y.
// Outside the plane's area counts as transparent.
void pass(Plane& in, Plane& out, const std::vector<float>& taps, bool alongX) {
    const int reach = static_cast<int>(taps.size() / 2);
    const QRect& area = in.area;
    const int first = alongX ? area.left() : area.top(), last = alongX ? area.right() : area.bottom();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const int along = alongX ? x : y;
            float acc[4] = {0, 0, 0, 0};
            const int from = std::max(-reach, first - along), to = std::min(reach, last - along);
            for (int k = from; k <= to; ++k) {
                const float w = taps[static_cast<std::size_t>(k + reach)];
                const float* px = alongX ? in.at(x + k, y) : in.at(x, y + k);
                for (int c = 0; c < in.channels; ++c)
                    acc[c] += w * px[c];
            }
            std::copy(acc, acc + in.channels, out.at(x, y));
        }
    }
}

// `plane` blurred by `taps`.
void blur(Plane& plane, const std::vector<float>& taps) {
    Plane across(plane.area, plane.channels);
    pass(plane, across, taps, /*alongX=*/true);
    pass(across, plane, taps, /*alongX=*/false);
}

int channel(float value, int limit) {
    return std::clamp(static_cast<int>(std::lround(value)), 0, limit);
}

} // namespace

QImage RobotGlow::blurred(const QImage& image, double radius) {
    if (image.isNull()) return image;
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!(radius > 0.1)) return out;
    const auto taps = kernel(sigma(radius));
    const QRect region = reachedBy(out, static_cast<int>(taps.size() / 2));
    if (region.isEmpty()) return out;

    Plane plane(region, 4);
    for (int y = region.top(); y <= region.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(out.constScanLine(y));
        for (int x = region.left(); x <= region.right(); ++x) {
            float* px = plane.at(x, y);
            px[0] = static_cast<float>(qAlpha(line[x]));
            px[1] = static_cast<float>(qRed(line[x]));
            px[2] = static_cast<float>(qGreen(line[x]));
            px[3] = static_cast<float>(qBlue(line[x]));
        }
    }
    blur(plane, taps);
    for (int y = region.top(); y <= region.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = region.left(); x <= region.right(); ++x) {
            const float* px = plane.at(x, y);
            const int alpha = channel(px[0], 255);
            // Premultiplied channels never exceed their alpha.
            line[x] = qRgba(channel(px[1], alpha), channel(px[2], alpha), channel(px[3], alpha), alpha);
        }
    }
    return out;
}

QImage RobotGlow::shadow(const QImage& content, const QColor& color, double radius) {
    if (content.isNull()) return content;
    const QImage source = content.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(source.devicePixelRatio());
    out.fill(Qt::transparent);
    const double strength = color.alphaF();
    const bool blurs = radius > 0.1;
    const auto taps = kernel(sigma(blurs ? radius : 1));
    const QRect region = reachedBy(source, blurs ? static_cast<int>(taps.size() / 2) : 0);
    if (region.isEmpty() || strength <= 0) return out;

    // One colour throughout: only the alpha spreads.
    Plane alpha(region, 1);
    for (int y = region.top(); y <= region.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = region.left(); x <= region.right(); ++x)
            *alpha.at(x, y) = static_cast<float>(qAlpha(line[x]) * strength);
    }
    if (blurs) blur(alpha, taps);
    const double red = color.redF(), green = color.greenF(), blue = color.blueF();
    for (int y = region.top(); y <= region.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = region.left(); x <= region.right(); ++x) {
            const float a = *alpha.at(x, y);
            line[x] =
                qRgba(channel(static_cast<float>(a * red), 255), channel(static_cast<float>(a * green), 255),
                      channel(static_cast<float>(a * blue), 255), channel(a, 255));
        }
    }
    return out;
}

QImage RobotGlow::withShadow(const QImage& content, const QColor& color, double radius) {
    QImage out = shadow(content, color, radius);
    if (out.isNull()) return out;
    QPainter p(&out);
    p.drawImage(QPoint(0, 0), content);
    return out;
}

} // namespace velkaro
