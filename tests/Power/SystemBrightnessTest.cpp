// The backlight methods on fixture trees: "Sysfs" writing the device file, "Logind"
// against python3-dbusmock's logind on a private bus.
#include "Platform/Bus.hpp"
#include "Power/SystemBrightness.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/TempDir.hpp"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace velkaro {
namespace {

using testing::TempDir;

// Where backlight devices sit in the device tree, as the kernel places them.
const std::string underPanel = "devices/pci0000:00/0000:00:02.0/drm/card0/card0-eDP-1";
const std::string underLvds = "devices/pci0000:00/0000:00:02.0/drm/card1/card1-LVDS-1";
// A connector lies above this device too, but it is a DisplayPort one, so finding any connector in
// the path is not enough to call it the built-in panel.
const std::string underMonitor = "devices/pci0000:00/0000:00:02.0/drm/card0/card0-DP-1/i2c-5/5-0037/ddcci5";
// No connector in the path: nothing here tells which display the device lights.
const std::string underGpu = "devices/pci0000:00/0000:00:02.0/backlight";

// A backlight device in the device tree and its link in `class/backlight`.
void writeBacklight(const TempDir& sysfs, const std::string& name, const std::string& type,
                    const std::string& actual = "60", const std::string& maximum = "120",
                    const std::string& parent = underPanel) {
    const std::string folder = parent + "/" + name + "/";
    // Values end in a newline, as in the real sysfs, so readers have to cope with it.
    sysfs.write(folder + "type", type + "\n");
    sysfs.write(folder + "max_brightness", maximum + "\n");
    sysfs.write(folder + "actual_brightness", actual + "\n");
    sysfs.write(folder + "brightness", actual + "\n");
    std::filesystem::create_directories(sysfs / "class/backlight");
    // The target is relative to class/backlight, so two steps up lead back to the root of the
    // tree. The connector shows up only in the resolved path, not in the link's own.
    std::filesystem::create_directory_symlink("../../" + folder, sysfs / "class/backlight" / name);
}

TEST(SystemBrightness, DeviceOfTheBuiltinPanelThenByTypeAndName) {
    struct Device {
        std::string name, type, parent;
    };
    struct Case {
        std::string name;
        std::vector<Device> devices;
        std::optional<std::string> chosen;
    };
    // A raw device counts only under an eDP or LVDS connector, and there it beats firmware and
    // platform ones. Otherwise platform comes before raw, and names break the tie: a_platform wins
    // over z_platform although it is listed later. Anything under a monitor's connector is out,
    // whatever its type; ddcci5 would come before intel_backlight by name alone.
    const Case cases[] = {
        {"the panel's before firmware",
         {{"intel_backlight", "raw", underPanel}, {"acpi_video0", "firmware", underGpu},
          {"dell_backlight", "platform", "devices/platform/dell-laptop"}},
         "intel_backlight"},
        {"by type, then name",
         {{"b_raw", "raw", underGpu}, {"z_platform", "platform", "devices/platform/z"},
          {"a_platform", "platform", "devices/platform/a"}},
         "a_platform"},
        {"a raw one only under the panel", {{"nvidia_0", "raw", underGpu}, {"amdgpu_bl0", "raw", underPanel}},
         "amdgpu_bl0"},
        {"an LVDS panel", {{"radeon_bl1", "raw", underLvds}}, "radeon_bl1"},
        {"a monitor's DDC/CI backlight sorts first", {{"ddcci5", "raw", underMonitor}, {"intel_backlight", "raw", underPanel}},
         "intel_backlight"},
        {"a monitor's beside firmware", {{"acpi_video0", "firmware", underGpu}, {"ddcci5", "raw", underMonitor}},
         "acpi_video0"},
        {"only a monitor's", {{"ddcci5", "raw", underMonitor}}, std::nullopt},
        {"firmware under a monitor's connector", {{"ddcci5", "firmware", underMonitor}}, std::nullopt},
        {"only a raw one elsewhere", {{"nvidia_0", "raw", underGpu}}, std::nullopt},
        {"an unknown type", {{"odd", "unknown", underPanel}}, std::nullopt},
        {"none", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tree for each case, so that no device of an earlier one can be chosen.
        TempDir sysfs;
        for (const auto& device : c.devices)
            writeBacklight(sysfs, device.name, device.type, "60", "120", device.parent);
        const auto found = Backlight::find(sysfs.path());
        EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, c.chosen);
        if (!c.chosen) {
            // No device: no built-in display for either method.
            for (const auto& method : BuiltinDimmer::systemMethods(sysfs.path(), "unix:path=/nonexistent/bus")) {
                // Having no device must show as a missing level and a refused set, not as a level
                // of zero.
                EXPECT_EQ(method->level(), std::nullopt);
                EXPECT_FALSE(method->set(0.5f));
            }
        }
    }
}

TEST(SystemBrightness, SysfsWritesTheDeviceFile) {
    TempDir sysfs;
    // A maximum of 255 makes the rounding visible, since half of it is not a whole number.
    writeBacklight(sysfs, "intel_backlight", "raw", "30", "255");
    SysfsBrightness sysfsMethod(sysfs.path());
    EXPECT_EQ(sysfsMethod.name(), "Sysfs");
    // The fallback of -1 lets a missing level fail the comparison instead of dereferencing an
    // empty optional.
    EXPECT_FLOAT_EQ(sysfsMethod.level().value_or(-1), 30.0f / 255.0f);

    struct Case {
        float level;
        std::string written;
    };
    // Levels are clamped to 0 to 1, multiplied by the maximum and rounded to the nearest step: 0.5
    // gives 127.5 and so 128, 0.001 gives 0.255 and so 0, while -0.3 and 7.0 end at 0 and 255.
    const Case cases[] = {
        {0.5f, "128\n"}, {0.0f, "0\n"}, {1.0f, "255\n"}, {0.001f, "0\n"}, {-0.3f, "0\n"}, {7.0f, "255\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        ASSERT_TRUE(sysfsMethod.set(c.level));
        EXPECT_EQ(sysfs.read("class/backlight/intel_backlight/brightness"), c.written);
    }
}

// Runs `check` as a user other than root when the test runs as root, who may write any file.
bool asOrdinaryUser(const std::function<bool()>& check) {
    // Permission bits do not hold root back, so a read-only file would still be writable for it.
    // Other users can run the check in place.
    if (::getuid() != 0) return check();
    // Giving up root cannot be undone, so it happens in a child process and the test itself keeps
    // its rights. The verdict comes back as the exit status, which is why the check returns a
    // bool: a failed expectation inside the child would not reach the parent's results.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group has to change first, because after setuid the process may no longer change it.
        // _exit leaves without running the exit handlers or flushing the buffers copied from the
        // parent.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SystemBrightness, ReadOnlyDeviceFileMakesSysfsUnavailable) {
    TempDir sysfs;
    writeBacklight(sysfs, "intel_backlight", "raw", "30", "255");
    // Everyone may look, nobody but the owner may write.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sysfs.path()))
        std::filesystem::permissions(entry.path(), entry.is_directory() ? std::filesystem::perms(0755)
                                                                         : std::filesystem::perms(0644));
    // The recursive iterator does not yield the directory it starts from, so the root is opened up
    // separately; the other user must be able to enter it.
    std::filesystem::permissions(sysfs.path(), std::filesystem::perms(0755));
    // Has to follow the loop, which would set the file back to 0644.
    std::filesystem::permissions(sysfs / "class/backlight/intel_backlight/brightness", std::filesystem::perms(0444));

    EXPECT_TRUE(asOrdinaryUser([&] {
        SysfsBrightness method(sysfs.path());
        // The device must still be found, so that the missing level comes from the lack of write
        // access and not from an empty tree.
        return Backlight::find(sysfs.path()).has_value() && !method.level() && !method.set(0.5f);
    }));
    EXPECT_EQ(sysfs.read("class/backlight/intel_backlight/brightness"), "30\n");
}

TEST(SystemBrightness, LogindSetsTheSessionsBacklight) {
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.startTemplate("logind", "org.freedesktop.login1"));
    // A second connection, used to shape the mock; the method under test gets the bus address and
    // makes its own.
    auto control = bus::Connection::open(bus::Connection::Kind::system, bus.address());
    ASSERT_TRUE(control);
    const bus::Target mock{"org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock"};

    TempDir sysfs;
    writeBacklight(sysfs, "intel_backlight", "raw", "1200", "4800");
    LogindBrightness logind(sysfs.path(), bus.address());
    EXPECT_EQ(logind.name(), "Logind");
    // The level comes from the device files, 1200 of 4800, and is there before the mock has a
    // session.
    EXPECT_FLOAT_EQ(logind.level().value_or(-1), 0.25f);
    EXPECT_FALSE(logind.set(0.5f)); // no session "auto" yet: the call fails

    // The arguments are variadic, so their C types must match the signature exactly: "u" needs an
    // unsigned value, hence 1000u, and "b" is read as an int, hence 1.
    ASSERT_TRUE(control->call(mock, "AddSession", testing::hangGuardSeconds, [](sd_bus_message* m) {
        return sd_bus_message_append(m, "ssusb", "auto", "seat0", 1000u, "someone", 1);
    }));
    const bus::Target sessionMock{"org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                                  "org.freedesktop.DBus.Mock"};
    // Gives the session a SetBrightness that takes two strings and an unsigned number, which the
    // mock records for the comparison below.
    ASSERT_TRUE(control->call(sessionMock, "AddMethod", testing::hangGuardSeconds, [](sd_bus_message* m) {
        return sd_bus_message_append(m, "sssss", "org.freedesktop.login1.Session", "SetBrightness", "ssu", "", "");
    }));

    EXPECT_TRUE(logind.set(0.5f));
    EXPECT_TRUE(logind.set(0.0f));
    EXPECT_TRUE(logind.set(0.3333f));
    // Values are rounded on the way to logind as well: 0.3333 of 4800 is 1599.84 and is sent as
    // 1600. The attempt made before the session existed does not appear.
    EXPECT_EQ(bus.calls("logind", "SetBrightness"),
              (std::vector<std::string>{"\"backlight\" \"intel_backlight\" 2400", "\"backlight\" \"intel_backlight\" 0",
                                        "\"backlight\" \"intel_backlight\" 1600"}));
}

} // namespace
} // namespace velkaro
