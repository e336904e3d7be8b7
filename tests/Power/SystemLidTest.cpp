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
    // Truncating keeps the same file, so a descriptor opened earlier reads the new text. The
    // temporary stream is flushed and closed by the end of the statement, so the value is there
    // before the caller goes on.
    std::ofstream(file, std::ios::trunc) << text;
}

// std::to_string keeps six decimals, so this is 0.017453, a little under the true value. A raw 360
// therefore comes out at about 359.994 degrees, still inside the range and within the 0.01 the
// angle test allows.
const std::string radian = std::to_string(std::numbers::pi / 180.0); // one degree

// Only the second of the two devices is a hinge, so the lookup has to go by the name file. An
// empty offset or scale leaves its file out altogether.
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
    // The angle is (raw + offset) × scale in radians, turned into degrees: (100 - 10) × 0.017453
    // is about 1.5708, or 90 degrees. Two rows need their own first value because the reading at
    // lookup must be in range: 45 without a scale would be 45 radians, some 2578 degrees.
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
        // Changing the value only now shows that angle() reads the file again instead of keeping
        // what the lookup saw.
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
    // Gives the node the ids and descriptor of a candidate, so that in the rows using it the node
    // fails at opening or reading and not earlier.
    const auto sensorUevent = [](const TempDir& sysfs, const std::string& node) {
        sysfs.write("class/hidraw/" + node + "/device/uevent",
                    "DRIVER=hid-sensor-hub\nHID_ID=0003:000005AC:00008104\nHID_NAME=sensor\n");
        sysfs.write("class/hidraw/" + node + "/device/report_descriptor", std::string("\x05\x20\x09\x8a\xa1\x01", 6));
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
             // No device file is written for this node, so it cannot be opened; the search must
             // still go on to the hinge.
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

// The hidraw nodes worth opening: the sensor's ids in the uevent and its primary usage
// (sensor page 0x20, hinge usage 0x8A) first in the report descriptor.
TEST(SystemLidAngle, HidrawNodesNameTheSensorByIdsAndPrimaryUsage) {
    using Bytes = std::vector<std::uint8_t>;
    const std::string sensorIds = "HID_ID=0003:000005AC:00008104\n";
    const Bytes hinge = {0x05, 0x20, 0x09, 0x8A, 0xA1, 0x01, 0x85, 0x01};
    struct Case {
        std::string name;
        std::string uevent;
        std::optional<Bytes> descriptor; // none: no report_descriptor file
        bool candidate;
    };
    // In a short item the low two bits of the first byte give the data size, with 3 meaning four
    // bytes. So 0x06 0x20 0x00 is page 0x20 in two bytes, and 0x0B carries 0x0020008A, page in the
    // upper half and usage in the lower. 0xFE opens a long item whose next byte, 2, is its data
    // length, so five bytes are skipped. In the row cut short, 0x0A promises two bytes and one is
    // left.
    const Case cases[] = {
        {"the hinge sensor", sensorIds, hinge, true},
        {"two-byte page and usage", sensorIds, Bytes{0x06, 0x20, 0x00, 0x0A, 0x8A, 0x00, 0xA1, 0x01}, true},
        {"usage before page", sensorIds, Bytes{0x09, 0x8A, 0x05, 0x20, 0xA1, 0x01}, true},
        {"a four-byte usage with its page", sensorIds, Bytes{0x0B, 0x8A, 0x00, 0x20, 0x00, 0xA1, 0x01}, true},
        {"a long item first", sensorIds, Bytes{0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x05, 0x20, 0x09, 0x8A}, true},
        {"another sensor of the hub", sensorIds, Bytes{0x05, 0x20, 0x09, 0x73, 0xA1, 0x01}, false},
        {"a keyboard of the same ids", sensorIds, Bytes{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01}, false},
        {"only a later collection is the hinge", sensorIds,
         Bytes{0x05, 0x20, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x8A, 0xA1, 0x00}, false},
        {"the first page is not the sensors'", sensorIds, Bytes{0x05, 0xFF, 0x09, 0x8A, 0x05, 0x20}, false},
        {"cut short", sensorIds, Bytes{0x05, 0x20, 0x0A, 0x8A}, false},
        {"empty", sensorIds, Bytes{}, false},
        {"no descriptor", sensorIds, std::nullopt, false},
        {"another product", "HID_ID=0003:000005AC:00008105\n", hinge, false},
        {"another vendor", "HID_ID=0003:0000046D:00008104\n", hinge, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir sysfs;
        TempDir dev;
        sysfs.write("class/hidraw/hidraw3/device/uevent", "DRIVER=hid-sensor-hub\n" + c.uevent);
        if (c.descriptor)
            sysfs.write("class/hidraw/hidraw3/device/report_descriptor",
                        std::string(c.descriptor->begin(), c.descriptor->end()));
        // The descriptor is judged alone only where the ids match; the rows with other ids carry
        // the hinge's own descriptor and are refused for their ids.
        if (c.descriptor && c.uevent == sensorIds) {
            EXPECT_EQ(SystemLidAngle::isHingeDescriptor(*c.descriptor), c.candidate);
        }
        // The dev directory is empty here, so candidates are found from sysfs alone and named by
        // their path under dev.
        EXPECT_EQ(SystemLidAngle::hidrawCandidates({sysfs.path(), dev.path()}),
                  c.candidate ? std::vector{dev / "hidraw3"} : std::vector<std::filesystem::path>{});
    }
}

TEST(SystemLidAngle, FeatureReports) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::optional<double> degrees;
    };
    // The angle is the two bytes after the leading 0x01, low byte first: 0x68 0x01 is 0x0168, or
    // 360, while 0x69 0x01 is 361 and out of range. Bytes after the third are ignored, and fewer
    // than three give nothing.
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
        // The third run swaps in the slow handler; the fast one must not run again, so its count
        // ends at exactly 3.
        if (++fast == 3) ticker.tick(0.05, [&] { ++slow; }); // replaced from its own handler
    });
    ASSERT_TRUE(testing::loopUntil(loop, [&] { return slow >= 2; }));
    EXPECT_EQ(fast, 3);
    ticker.tick(std::nullopt, [&] { ++slow; });
    const int seen = slow;
    // 0.15 seconds is three of the slow periods, long enough for a ticker that still ran to show.
    EXPECT_FALSE(testing::loopUntil(loop, [&] { return slow > seen; }, 0.15));
}

} // namespace
} // namespace velkaro
