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

void writeBacklight(const TempDir& sysfs, const std::string& name, const std::string& type,
                    const std::string& actual = "60", const std::string& maximum = "120") {
    const std::string folder = "class/backlight/" + name + "/";
    sysfs.write(folder + "type", type + "\n");
    sysfs.write(folder + "max_brightness", maximum + "\n");
    sysfs.write(folder + "actual_brightness", actual + "\n");
    sysfs.write(folder + "brightness", actual + "\n");
}

TEST(SystemBrightness, DeviceByTypeThenName) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> devices; // name, type
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {{{"intel_backlight", "raw"}, {"acpi_video0", "firmware"}, {"dell_backlight", "platform"}}, "acpi_video0"},
        {{{"b_raw", "raw"}, {"z_platform", "platform"}, {"a_platform", "platform"}}, "a_platform"},
        {{{"nvidia_0", "raw"}, {"amdgpu_bl0", "raw"}}, "amdgpu_bl0"},
        {{{"odd", "unknown"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen.value_or("none"));
        TempDir sysfs;
        for (const auto& [name, type] : c.devices)
            writeBacklight(sysfs, name, type);
        const auto found = Backlight::find(sysfs.path());
        EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, c.chosen);
        if (!c.chosen) {
            // No device: no built-in display for either method.
            for (const auto& method : BuiltinDimmer::systemMethods(sysfs.path(), "unix:path=/nonexistent/bus")) {
                EXPECT_EQ(method->level(), std::nullopt);
                EXPECT_FALSE(method->set(0.5f));
            }
        }
    }
}

TEST(SystemBrightness, SysfsWritesTheDeviceFile) {
    TempDir sysfs;
    writeBacklight(sysfs, "intel_backlight", "raw", "30", "255");
    SysfsBrightness sysfsMethod(sysfs.path());
    EXPECT_EQ(sysfsMethod.name(), "Sysfs");
    EXPECT_FLOAT_EQ(sysfsMethod.level().value_or(-1), 30.0f / 255.0f);

    struct Case {
        float level;
        std::string written;
    };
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
    if (::getuid() != 0) return check();
    const pid_t child = ::fork();
    if (child == 0) {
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
    std::filesystem::permissions(sysfs.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(sysfs / "class/backlight/intel_backlight/brightness", std::filesystem::perms(0444));

    EXPECT_TRUE(asOrdinaryUser([&] {
        SysfsBrightness method(sysfs.path());
        return Backlight::find(sysfs.path()).has_value() && !method.level() && !method.set(0.5f);
    }));
    EXPECT_EQ(sysfs.read("class/backlight/intel_backlight/brightness"), "30\n");
}

TEST(SystemBrightness, LogindSetsTheSessionsBacklight) {
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.startTemplate("logind", "org.freedesktop.login1"));
    auto control = bus::Connection::open(bus::Connection::Kind::system, bus.address());
    ASSERT_TRUE(control);
    const bus::Target mock{"org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock"};

    TempDir sysfs;
    writeBacklight(sysfs, "intel_backlight", "raw", "1200", "4800");
    LogindBrightness logind(sysfs.path(), bus.address());
    EXPECT_EQ(logind.name(), "Logind");
    EXPECT_FLOAT_EQ(logind.level().value_or(-1), 0.25f);
    EXPECT_FALSE(logind.set(0.5f)); // no session "auto" yet: the call fails

    ASSERT_TRUE(control->call(mock, "AddSession", 5.0, [](sd_bus_message* m) {
        return sd_bus_message_append(m, "ssusb", "auto", "seat0", 1000u, "someone", 1);
    }));
    const bus::Target sessionMock{"org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                                  "org.freedesktop.DBus.Mock"};
    ASSERT_TRUE(control->call(sessionMock, "AddMethod", 5.0, [](sd_bus_message* m) {
        return sd_bus_message_append(m, "sssss", "org.freedesktop.login1.Session", "SetBrightness", "ssu", "", "");
    }));

    EXPECT_TRUE(logind.set(0.5f));
    EXPECT_TRUE(logind.set(0.0f));
    EXPECT_TRUE(logind.set(0.3333f));
    EXPECT_EQ(bus.calls("logind", "SetBrightness"),
              (std::vector<std::string>{"\"backlight\" \"intel_backlight\" 2400", "\"backlight\" \"intel_backlight\" 0",
                                        "\"backlight\" \"intel_backlight\" 1600"}));
}

} // namespace
} // namespace velkaro
