#include "Platform/X11Tray.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace velkaro {
namespace {

std::uint32_t grey(int level) {
    const auto v = static_cast<std::uint32_t>(level);
    return (v << 16U) | (v << 8U) | v;
}

int brightness(std::uint32_t rgb) {
    return static_cast<int>((((rgb >> 16U) & 0xFFU) * 299 + ((rgb >> 8U) & 0xFFU) * 587 + (rgb & 0xFFU) * 114) / 1000);
}

// A panel of 24 rows as lxpanel draws its default one: a bright top edge, then rows running
// #626262 down to #040404 and back up to #505050, most of them #2C2C2C, and a lighter bottom
// highlight. Its corners are its edges' colours.
std::vector<std::uint32_t> litPanel(int width) {
    std::vector<int> rows{0xA3, 0x62, 0x50, 0x3C, 0x2C, 0x2C, 0x2C, 0x2C, 0x2C, 0x2C, 0x2C, 0x1C,
                          0x10, 0x04, 0x04, 0x10, 0x1C, 0x2C, 0x2C, 0x2C, 0x3C, 0x44, 0x50, 0x63};
    std::vector<std::uint32_t> pixels;
    for (const int level : rows)
        for (int x = 0; x < width; ++x) pixels.push_back(grey(level));
    return pixels;
}

TEST(X11Tray, TheTraysColourIsWhatMostOfThePlaceShowsNotItsEdges) {
    const int width = 24;
    const std::vector<std::uint32_t> panel = litPanel(width);
    const auto seen = mostCommonColour(panel);
    ASSERT_TRUE(seen);
    EXPECT_LT(brightness(*seen), 0x40) << std::hex << *seen << ": the panel reads as light";
    EXPECT_NEAR(brightness(*seen), 0x2C, 4);
}

TEST(X11Tray, ThePicturesOwnPixelsAreNotTakenForTheTrays) {
    // A light tray with a dark picture over more of it than the tray shows around it.
    std::vector<std::uint32_t> pixels(100, grey(0xE0));
    std::vector<std::uint8_t> clear(100, 1);
    for (int i = 0; i < 70; ++i) {
        pixels[static_cast<std::size_t>(i)] = grey(0x10);
        clear[static_cast<std::size_t>(i)] = 0;
    }
    const auto seen = mostCommonColour(pixels, clear);
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, grey(0xE0));
    EXPECT_FALSE(mostCommonColour(pixels, std::vector<std::uint8_t>(100, 0))) << "nothing counted";
    EXPECT_FALSE(mostCommonColour({}));
}

TEST(X11Tray, AnImageIsSentInRequestsTheServerTakes) {
    constexpr std::uint64_t header = 24;
    struct Case {
        const char* name;
        int width;
        std::uint64_t maxBytes;
        int rows;
    };
    const std::vector<Case> cases{
        {"ten rows to the byte", 64, header + 10 * 64 * 4, 10},
        {"a byte short of ten", 64, header + 10 * 64 * 4 - 1, 9},
        {"the core protocol's longest request", 128, 65535 * 4, 511},
        {"a row longer than any request: one at a time", 100000, 65535 * 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rowsPerRequest(c.width, c.maxBytes), c.rows);
    }
}

// A tray that sizes one side of the icon's place by its hints and fixes the other is asked for
// a square of the fixed side; one that sized both sides itself is asked for nothing new.
TEST(X11Tray, TheHintsAskForASquareOfTheSideTheTrayFixed) {
    constexpr int least = 22;
    constexpr int most = 64;
    struct Case {
        const char* name;
        int stated;
        int width;
        int height;
        int hinted;
    };
    const std::vector<Case> cases{
        {"a 48-high panel: as wide as the hints, as high as the panel", 22, 22, 46, 46},
        {"a 48-wide panel down the screen's side", 22, 46, 22, 46},
        {"then the square it gives", 46, 46, 46, 46},
        {"a 26-high panel", 22, 22, 24, 24},
        {"the same panel made lower", 46, 46, 24, 24},
        {"a place the tray sized itself", 22, 36, 36, 22},
        {"a place the tray sized itself, wider than high", 22, 40, 30, 22},
        {"a panel far higher than any icon", 22, 22, 3000, most},
        {"a place one pixel high", 22, 22, 1, least},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hintedSide(c.stated, c.width, c.height, least, most), c.hinted);
    }
}

} // namespace
} // namespace velkaro
