// The display probe on fixture trees: what it prints, the events it notices, and that
// it changes nothing.
#include "Detection/PowerContext.hpp"
#include "Platform/Defaults.hpp"
#include "Platform/Text.hpp"
#include "Power/DisplayProbe.hpp"
#include "Power/SystemDisplay.hpp"
#include "Support/Eventually.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace velkaro {
namespace {

using testing::TempDir;

// Keeps empty fields, including a last one: "a\tb\t" gives "a", "b" and "". Empty text gives no
// parts.
std::vector<std::string> splitOn(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    // getline reports nothing after a closing separator, so the empty last part is added here.
    // Without it a row with no event would have 15 columns instead of 16.
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

TEST(DisplayProbe, ReadsEverythingAndChangesNothing) {
    TempDir sysfs;
    TempDir dev;
    TempDir config;
    TempDir traces;
    sysfs.write("class/drm/card0-eDP-1/status", "connected\n");
    sysfs.write("class/drm/card0-eDP-1/enabled", "enabled\n");
    sysfs.write("class/drm/card0-eDP-1/dpms", "On\n");
    sysfs.write("class/drm/card0-eDP-1/connector_id", "77\n");
    sysfs.write("class/drm/card0-eDP-1/intel_backlight/type", "raw\n"); // the panel's own
    sysfs.write("class/drm/card0-eDP-1/intel_backlight/max_brightness", "400\n");
    // 100 of 400 is the 0.250 expected in both brightness columns; the keyboard's 1 of 2 below
    // gives 0.500.
    sysfs.write("class/drm/card0-eDP-1/intel_backlight/actual_brightness", "100\n");
    sysfs.write("class/drm/card0-eDP-1/intel_backlight/brightness", "100\n");
    std::filesystem::create_directories(sysfs / "class/backlight");
    // The relative target is resolved from class/backlight, where the link lies, so the backlight
    // entry and the panel's own directory are the same files.
    std::filesystem::create_directory_symlink("../drm/card0-eDP-1/intel_backlight",
                                              sysfs / "class/backlight/intel_backlight");
    sysfs.write("class/leds/tpacpi::kbd_backlight/brightness", "1\n");
    sysfs.write("class/leds/tpacpi::kbd_backlight/max_brightness", "2\n");
    sysfs.write("class/power_supply/AC/type", "Mains\n");
    sysfs.write("class/power_supply/AC/online", "1\n");
    sysfs.write("bus/iio/devices/iio:device0/name", "hinge\n");
    sysfs.write("bus/iio/devices/iio:device0/in_angl0_raw", "30\n");
    // The scale turns raw counts into radians. With pi/180 one count is one degree, so the raw 30
    // is printed as 30.
    sysfs.write("bus/iio/devices/iio:device0/in_angl_scale", std::to_string(3.14159265358979 / 180) + "\n");
    config.write("com.velkaro.app.json", "{\"DisplayDim.method\": {\"type\": \"String\", \"value\": \"Sysfs\"}}\n");
    // Taken before the defaults are opened, so a rewrite on opening would show as well as one made
    // by the probe.
    const auto defaultsBefore = config.read("com.velkaro.app.json");
    FileDefaults defaults(config.path(), "com.velkaro.app");

    // Part-way through, once the first sample is written, the panel sleeps and an external
    // display comes online.
    const auto outPath = traces / "out.txt";
    std::FILE* out = std::fopen(outPath.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::setvbuf(out, nullptr, _IOLBF, 0); // each line reaches the file as it is written
    std::thread change([&] {
        (void)testing::eventually([&] { return splitOn(testing::readFile(outPath), '\n').size() >= 3; });
        sysfs.write("class/drm/card0-HDMI-A-1/status", "connected\n");
        sysfs.write("class/drm/card0-HDMI-A-1/enabled", "enabled\n");
        sysfs.write("class/drm/card0-HDMI-A-1/dpms", "On\n");
        sysfs.write("class/drm/card0-HDMI-A-1/connector_id", "90\n");
        sysfs.write("class/drm/card0-eDP-1/dpms", "Off\n");
    });
    DisplayProbe::Options options{sysfs.path(), dev.path(), "unix:path=/nonexistent/bus", "", traces.path(),
                                  [root = sysfs.path()] { return SystemPowerContext::onBattery(root); }};
    // Blocks for the 5 s while the other thread edits the tree. This is an EXPECT because an early
    // return would destroy a thread not yet joined, which ends the whole program.
    EXPECT_EQ(DisplayProbe::run(5.0, options, defaults, out), 0);
    std::fclose(out);
    change.join();

    const auto lines = splitOn(testing::readFile(outPath), '\n');
    // Guards the indexing below: lines[1] is the first sample, and lines[size - 2] is the last
    // one, since the final part is empty.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "time\tlidAngle\tlidEstimate\twouldSet\tlidClosed\tsleepDisabled\tpower\tdisplays\t"
                        "brightnessLogind\tbrightnessSysfs\tbacklightMicroAmps\tkeyboardBrightness\t"
                        "keyboardLevel\tkeyboardSuppressed\tidleSeconds\tevent");
    // A lid below 70 degrees: lines come fast, about twenty a second where a slow probe
    // writes one (six at most in 5 s).
    EXPECT_GE(lines.size(), 8u);
    std::vector<std::string> events;
    // Leaves out the header at the front and the empty part at the back.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const auto columns = splitOn(lines[i], '\t');
        // Must stop the test on a mismatch, because the checks below index up to column 15.
        ASSERT_EQ(columns.size(), 16u) << lines[i];
        EXPECT_EQ(columns[1], "30");
        EXPECT_NE(columns[2], "-");
        EXPECT_EQ(columns[4], "-"); // no bus
        EXPECT_EQ(columns[5], "-");
        // Comes from the power callback, which reads the fixture's mains supply with online set to
        // 1.
        EXPECT_EQ(columns[6], "power adapter");
        EXPECT_EQ(columns[8], "0.250");
        EXPECT_EQ(columns[9], "0.250");
        EXPECT_EQ(columns[10], "-");
        EXPECT_EQ(columns[11], "0.500");
        EXPECT_EQ(columns[14], "-"); // no X server
        if (!columns[15].empty()) events.push_back(columns[15]);
    }
    EXPECT_EQ(splitOn(lines[1], '\t')[7], "builtin#77:awake");
    // The number after # is the connector_id from the tree. The external display is listed first
    // although it appeared later.
    EXPECT_EQ(splitOn(lines[lines.size() - 2], '\t')[7], "external#90:awake,builtin#77:asleep");
    // The files change one after another, so the two events may fall into one row or into
    // different rows. Joining them makes the check independent of that.
    const std::string all = joined(events, "; ");
    EXPECT_NE(all.find("builtin slept"), std::string::npos) << all;
    EXPECT_NE(all.find("external came online"), std::string::npos) << all;

    // Nothing written: the backlight, the defaults, no trace while the setting is off.
    EXPECT_EQ(sysfs.read("class/backlight/intel_backlight/brightness"), "100\n");
    EXPECT_EQ(config.read("com.velkaro.app.json"), defaultsBefore);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(traces.path()), {}), 1); // out.txt
}

TEST(DisplayProbe, DisplayEvents) {
    // Carried from call to call: for each display number, whether it was asleep. Each call
    // compares its list with this map and then leaves the new state in it.
    std::map<std::uint32_t, bool> previous;
    EXPECT_TRUE(DisplayProbe::displayEvents(previous, {{1, true, false}, {2, false, false}}).empty()); // first line
    // Display 1 goes from awake to asleep, 3 is new and 2 is missing. The map holds no kind for a
    // display that is gone, so 2 is named by its number.
    EXPECT_EQ(DisplayProbe::displayEvents(previous, {{1, true, true}, {3, false, false}}),
              (std::vector<std::string>{"builtin slept", "external came online", "display #2 went offline"}));
    // Display 3 is unchanged since the last call and gives no event, which shows that the map was
    // updated.
    EXPECT_EQ(DisplayProbe::displayEvents(previous, {{1, true, false}, {3, false, false}}),
              std::vector<std::string>{"builtin woke"});
}

} // namespace
} // namespace velkaro
