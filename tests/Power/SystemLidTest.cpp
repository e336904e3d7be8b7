// The lid-angle sensor on fixture trees (an IIO hinge device, hidraw nodes that do not
// answer) and the fade's ticker on a real loop.
#include "Platform/EventLoop.hpp"
#include "Power/SystemLid.hpp"
#include "Support/LoopUntil.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

namespace velkaro {
namespace {

using testing::TempDir;

// Rewrites a file in place, as sysfs changes a value under an open descriptor.
void rewrite(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::trunc) << text;
}

const std::string radian = std::to_string(std::numbers::pi / 180.0); // one degree

void writeHinge(const TempDir& sysfs, const std::string& raw, const std::string& offset, const std::string& scale) {
    sysfs.write("bus/iio/devices/iio:device0/name", "accel_3d\n");
    sysfs.write("bus/iio/devices/iio:device1/name", "hinge\n");
    sysfs.write("bus/iio/devices/iio:device1/in_angl0_raw", raw + "\n");
    if (!offset.empty()) sysfs.write("bus/iio/devices/iio:device1/in_angl_offset", offset + "\n");
    if (!scale.empty()) sysfs.write("bus/iio/devices/iio:device1/in_angl_scale", scale + "\n");
}

TEST(SystemLidAngle, HingeAnglesFromIio) {
    struct Case {
        std::string raw, offset, scale;
        std::optional<double> degrees;
        std::string first = "45"; // the raw value when the sensor is looked for
    };
    const Case cases[] = {
        {"90", "", radian, 90},
        {"100", "-10", radian, 90},
        {"1", "", "", 180 / std::numbers::pi, "2"}, // no offset and no scale: radians
        {"360", "", radian, 360},
        {"361", "", radian, std::nullopt},
        {"-5", "", radian, std::nullopt},
        {"1e308", "", "1e10", std::nullopt, "0"}, // the product overflows: not finite
        {"nan", "", radian, std::nullopt},
        {"ninety", "", radian, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw + " + " + c.offset + " × " + c.scale);
        TempDir sysfs;
        TempDir dev;
        writeHinge(sysfs, c.first, c.offset, c.scale); // answers when looked for
        SystemLidAngle lid({sysfs.path(), dev.path()});
        ASSERT_TRUE(lid.available());
        EXPECT_EQ(lid.angle(), std::nullopt); // not started
        lid.start([](double) { FAIL() << "Linux pushes no angles"; });
        rewrite(sysfs / "bus/iio/devices/iio:device1/in_angl0_raw", c.raw);
        const auto angle = lid.angle();
        ASSERT_EQ(angle.has_value(), c.degrees.has_value());
        if (angle) {
            EXPECT_NEAR(*angle, *c.degrees, 0.01);
        }
        lid.stop();
        EXPECT_EQ(lid.angle(), std::nullopt);
        lid.stop(); // stopping a stopped sensor does nothing
    }
}

TEST(SystemLidAngle, SensorsThatAreMissingOrDoNotAnswer) {
    struct Case {
        std::string name;
        std::function<void(const TempDir& sysfs, const TempDir& dev)> make;
        bool available;
    };
    const auto sensorUevent = [](const TempDir& sysfs, const std::string& node) {
        sysfs.write("class/hidraw/" + node + "/device/uevent",
                    "DRIVER=hid-sensor-hub\nHID_ID=0003:000005AC:00008104\nHID_NAME=sensor\n");
    };
    const Case cases[] = {
        {"nothing", [](const TempDir&, const TempDir&) {}, false},
        {"hidraw node that cannot be opened", [&](const TempDir& sysfs, const TempDir&) { sensorUevent(sysfs, "hidraw0"); },
         false},
        {"hidraw node that gives no feature report",
         [&](const TempDir& sysfs, const TempDir& dev) {
             sensorUevent(sysfs, "hidraw0");
             dev.write("hidraw0", "");
         },
         false},
        {"hinge reading out of range", [](const TempDir& sysfs, const TempDir&) { writeHinge(sysfs, "400", "", radian); },
         false},
        {"another IIO device", [](const TempDir& sysfs, const TempDir&) { sysfs.write("bus/iio/devices/iio:device0/name", "als\n"); },
         false},
        {"unusable hidraw node before a hinge",
         [&](const TempDir& sysfs, const TempDir&) {
             sensorUevent(sysfs, "hidraw0");
             writeHinge(sysfs, "30", "", radian);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir sysfs;
        TempDir dev;
        c.make(sysfs, dev);
        SystemLidAngle lid({sysfs.path(), dev.path()});
        EXPECT_EQ(lid.available(), c.available);
        lid.start([](double) {});
        EXPECT_EQ(lid.angle().has_value(), c.available);
    }
}

TEST(SystemLidAngle, FeatureReports) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::optional<double> degrees;
    };
    const Case cases[] = {
        {{0x01, 0x68, 0x01}, 360},
        {{0x01, 0x69, 0x01}, std::nullopt},
        {{0x01, 0x5a, 0x00, 0, 0, 0, 0, 0}, 90},
        {{0x01, 0x5a}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(SystemLidAngle::decodeReport(c.bytes), c.degrees);
    }
}

TEST(SystemLidTicker, RepeatsUntilReplacedOrStopped) {
    EventLoop loop;
    SystemLidTicker ticker(loop);
    int fast = 0;
    int slow = 0;
    ticker.tick(0.01, [&] {
        if (++fast == 3) ticker.tick(0.05, [&] { ++slow; }); // replaced from its own handler
    });
    ASSERT_TRUE(testing::loopUntil(loop, [&] { return slow >= 2; }));
    EXPECT_EQ(fast, 3);
    ticker.tick(std::nullopt, [&] { ++slow; });
    const int seen = slow;
    EXPECT_FALSE(testing::loopUntil(loop, [&] { return slow > seen; }, 0.15));
}

} // namespace
} // namespace velkaro
