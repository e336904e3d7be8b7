// The pictures of the General, Notifications, Agents, Battery and lid and About tabs and of
// the settings window's content, and the program that writes them for people to look at.
#include "PrefsShot.hpp"

#include "Support/ImageCompare.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TempDir.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace velkaro {
namespace {

// parent_path() drops the last component, so a fixtures path of "/x/Fixtures" gives "/x/Goldens",
// a sibling folder.
const std::filesystem::path goldens = std::filesystem::path(VELKARO_FIXTURES).parent_path() / "Goldens";

// More than one colour: something was drawn on the window's colour.
bool drawn(const QImage& image) {
    // One 32-bit format lets pixels be compared as plain values whatever the file was stored as.
    // The image must not be null, since pixel (0, 0) is read without a check.
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb first = plain.pixel(0, 0);
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x)
            if (plain.pixel(x, y) != first) return true;
    return false;
}

TEST(PreferencesPictures, MatchTheirGoldens) {
    testing::ensureApplication();
    for (const double ratio : {1.0, 2.0}) {
        std::vector<PrefsShot::Picture> pictures = PrefsShot::generalTabs(ratio);
        // Both are pointers to functions of one signature, which the list needs to deduce its
        // type. The vector each returns is a temporary that lives through the inner loop, so its
        // pictures can be moved out.
        for (auto* more : {&PrefsShot::lidAndAboutTabs, &PrefsShot::windowTabs})
            for (auto& picture : more(ratio))
                pictures.push_back(std::move(picture));
        for (const auto& [name, image] : pictures) {
            const std::string file = name + (ratio == 1.0 ? "@1x.png" : "@2x.png");
            SCOPED_TRACE(file);
            EXPECT_EQ(image.devicePixelRatio(), ratio);
            // QImage counts device pixels, so the expected width is the logical width times the
            // ratio.
            EXPECT_EQ(image.width(), static_cast<int>(PrefsShot::width * ratio));
            testing::expectMatchesGolden(image, goldens / file, testing::imageOutputFolder() / "PrefsShot");
        }
    }
}

TEST(PreferencesPictures, WindowPicturesAreTheFixedWindowSize) {
    testing::ensureApplication();
    for (const auto& [name, image] : PrefsShot::windowTabs(2.0)) {
        SCOPED_TRACE(name);
        // Device pixels again: at ratio 2 this is a window of 480 by 500.
        EXPECT_EQ(image.size(), QSize(960, 1000));
    }
}

TEST(PreferencesPictures, ProgramWritesEveryTabAtBothRatios) {
    testing::TempDir folder;
    // The variable applies to the child process alone and lets it draw without a display. The
    // quotes keep paths with spaces whole, and only standard output is dropped, so error messages
    // still show.
    const std::string command = std::string("QT_QPA_PLATFORM=offscreen '") + VELKARO_PREFS_SHOT + "' '" +
                                folder.path().string() + "' >/dev/null";
    // Stops here on failure, as the checks below would only report missing pictures.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::set<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(folder.path()))
        names.insert(file.path().filename().string());
    for (const char* tab : {"prefs-general", "prefs-general-approval", "prefs-general-unavailable",
                            "prefs-notifications-denied", "prefs-notifications-off", "prefs-agents",
                            "prefs-lid-not-set-up", "prefs-lid-ready", "prefs-lid-not-responding", "prefs-about",
                            "prefs-about-done", "prefs-window-general", "prefs-window-notifications",
                            "prefs-window-shortcuts", "prefs-window-agents", "prefs-window-lid",
                            "prefs-window-about"}) {
        SCOPED_TRACE(tab);
        const QImage one(QString::fromStdString((folder / (std::string(tab) + "@1x.png")).string()));
        const QImage two(QString::fromStdString((folder / (std::string(tab) + "@2x.png")).string()));
        // A missing or unreadable file loads as a null image. The test must stop then, because
        // drawn() reads the first pixel.
        ASSERT_FALSE(one.isNull());
        ASSERT_FALSE(two.isNull());
        // Width is in device pixels, so the second picture is twice as wide for the same logical
        // size.
        EXPECT_EQ(two.width(), 2 * one.width());
        EXPECT_TRUE(drawn(one));
        EXPECT_TRUE(drawn(two));
    }
}

} // namespace
} // namespace velkaro
