#include "App/XEmbedTray.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velkaro {
namespace {

// The picture keeps its own size in a place of the icon's own side or a little larger, grows
// with a larger place as far as the bound, and shrinks into a smaller one.
TEST(XEmbedTray, ThePictureGrowsWithItsPlaceUpToABound) {
    const QSize own(MenuBarIcon::width, MenuBarIcon::height);
    struct Case {
        const char* name;
        QSize place;
        double ratio;
        QSize drawn;
    };
    const std::vector<Case> cases{
        {"the icon's own side", QSize(22, 22), 1.0, own},
        {"a little larger, as trays of 24 pixels give", QSize(24, 24), 1.0, own},
        {"not placed yet", QSize(), 1.0, own},
        {"at twice the scale", QSize(44, 44), 2.0, own * 2},
        {"a 36-pixel place", QSize(36, 36), 1.0, QSize(34, 33)},
        {"a 48-high place, as wide as it likes", QSize(200, 48), 1.0, QSize(46, 44)},
        {"a place far larger than any tray's", QSize(3000, 3000), 1.0, QSize(64, 61)},
        {"the same at twice the scale", QSize(3000, 3000), 2.0, QSize(128, 122)},
        {"a smaller place", QSize(16, 16), 1.0, QSize(16, 15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(XEmbedTray::pictureSize(c.place, c.ratio), c.drawn);
    }
}

} // namespace
} // namespace velkaro
