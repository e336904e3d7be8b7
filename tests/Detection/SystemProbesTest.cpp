#include "Detection/OpenFiles.hpp"
#include "Detection/PowerAssertions.hpp"
#include "Detection/PowerContext.hpp"
#include "Detection/SleepTimer.hpp"
#include "Support/HangGuard.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkaro {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const fs::path fixtures = VELKARO_FIXTURES;
// A bus nobody listens on: logind cannot be asked.
const std::string noBus = "unix:path=/nonexistent/velkaro-test-bus";

// The dead bus makes the lid state come from the procfs tree. With the default tree the lid is
// open, so tests about batteries and heat need not mention it.
SystemPowerContext onFixture(std::string_view sysfs, std::string_view proc = "lid-open") {
    return SystemPowerContext(
        {.sysfs = fixtures / "sysfs" / sysfs, .procfs = fixtures / "proc" / proc, .busAddress = noBus});
}

TEST(SystemPowerContext, ReadsFixtureMachines) {
    struct Case {
        std::string_view tree;
        PowerReading expected;
    };
    // A battery without a usable charge level still counts as running on battery: "full-zero"
    // expects no percentage instead of 0.
    const Case cases[] = {
        {"no-battery",
         {.onBattery = false,
          .batteryPercent = std::nullopt,
          .charging = false,
          .lidClosed = false,
          .thermalState = 0}},
        {"battery-57",
         {.onBattery = true, .batteryPercent = 57, .charging = false, .lidClosed = false, .thermalState = 1}},
        {"full-zero",
         {.onBattery = true,
          .batteryPercent = std::nullopt,
          .charging = false,
          .lidClosed = false,
          .thermalState = 0}},
        {"charger-online",
         {.onBattery = false, .batteryPercent = 80, .charging = true, .lidClosed = false, .thermalState = 2}},
        {"missing-tree", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tree));
        EXPECT_EQ(onFixture(c.tree).read(), c.expected);
    }
}

TEST(SystemPowerContext, BatteryRules) {
    const auto supply = [](std::string name, std::map<std::string, std::string, std::less<>> attributes) {
        return PowerSupply{std::move(name), std::move(attributes)};
    };
    struct Case {
        const char* name;
        std::vector<PowerSupply> supplies;
        BatteryReading expected;
    };
    // The percentage is now * 100 / full, cut to a whole number: 2 of 3 gives 66. Energy is taken
    // before charge, so 1 of 2 gives 50 although the charge pair would give 25. Capacity serves
    // when neither pair is there, as with 64 in the first row, but does not rescue a malformed
    // pair: "5.5" leaves the percentage empty despite capacity 55. With two batteries only BAT0 is
    // reported, so BAT1 charging at 10 percent changes neither the 99 nor the charging flag.
    const Case cases[] = {
        {"no supply reports online: the status decides",
         {supply("BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "64"}})},
         {true, 64, false}},
        {"battery marked absent",
         {supply("BAT0", {{"type", "Battery"}, {"present", "0"}, {"status", "Discharging"}})},
         {false, std::nullopt, false}},
        {"the first internal battery by name",
         {supply("BAT0",
                 {{"type", "Battery"}, {"status", "Full"}, {"energy_now", "99"}, {"energy_full", "100"}}),
          supply("BAT1",
                 {{"type", "Battery"}, {"status", "Charging"}, {"energy_now", "10"}, {"energy_full", "100"}}),
          supply("AC", {{"type", "Mains"}, {"online", "1"}})},
         {false, 99, false}},
        {"percent truncates",
         {supply("BAT0", {{"type", "Battery"}, {"charge_now", "2"}, {"charge_full", "3"}})},
         {false, 66, false}},
        {"energy wins over charge",
         {supply("BAT0", {{"type", "Battery"},
                          {"energy_now", "1"},
                          {"energy_full", "2"},
                          {"charge_now", "1"},
                          {"charge_full", "4"}})},
         {false, 50, false}},
        {"a value that is not an integer",
         {supply("BAT0",
                 {{"type", "Battery"}, {"charge_now", "5.5"}, {"charge_full", "10"}, {"capacity", "55"}})},
         {false, std::nullopt, false}},
        {"a peripheral's charger does not count as mains",
         {supply("BAT0", {{"type", "Battery"}, {"status", "Discharging"}}),
          supply("dock", {{"type", "USB"}, {"scope", "Device"}, {"online", "1"}})},
         {true, std::nullopt, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemPowerContext::battery(c.supplies), c.expected);
    }
}

TEST(SystemPowerContext, HeatRule) {
    const auto zone = [](std::optional<long long> temp, std::vector<TripPoint> trips, bool enabled = true) {
        return ThermalZone{temp, enabled, std::move(trips)};
    };
    // Linux states these temperatures in thousandths of a degree Celsius, so 60000 is 60 degrees.
    const std::vector<TripPoint> laptop{
        {"active", 60000}, {"passive", 90000}, {"hot", 100000}, {"critical", 105000}};
    struct Case {
        const char* name;
        std::vector<ThermalZone> zones;
        int expected;
    };
    // A trip point counts as reached at its exact temperature: 59999 gives 0 and 60000 gives 1.
    // Hot and critical share the top state 3. In the unset row, 40000 lies above both 0 and
    // -273200, so the result would not be 0 if those entries were compared like real ones. The
    // last row has zones at states 1, 2 and 0, and the highest is returned.
    const Case cases[] = {
        {"no zones", {}, 0},
        {"below every trip point", {zone(59999, laptop)}, 0},
        {"at the active trip point", {zone(60000, laptop)}, 1},
        {"at the passive trip point", {zone(90000, laptop)}, 2},
        {"at the hot trip point", {zone(100000, laptop)}, 3},
        {"past the critical trip point", {zone(110000, laptop)}, 3},
        {"unset trip points are ignored", {zone(40000, {{"passive", 0}, {"critical", -273200}})}, 0},
        {"a disabled zone is ignored", {zone(95000, laptop, false)}, 0},
        {"a zone without a temperature", {zone(std::nullopt, laptop)}, 0},
        {"the hottest zone counts", {zone(65000, laptop), zone(91000, laptop), zone(20000, laptop)}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemPowerContext::thermalState(c.zones), c.expected);
    }
}

TEST(SystemPowerContext, LidFallsBackToTheACPIButtonWithoutLogind) {
    EXPECT_FALSE(onFixture("no-battery", "lid-open").lidClosed());
    EXPECT_TRUE(onFixture("no-battery", "lid-closed").lidClosed()); // any closed lid
    EXPECT_FALSE(onFixture("no-battery", "missing").lidClosed());
    // The parser has to cope with the padding after the colon and the trailing newline. Empty text
    // counts as an open lid.
    EXPECT_TRUE(SystemPowerContext::lidClosedFromState("state:      closed\n"));
    EXPECT_FALSE(SystemPowerContext::lidClosedFromState("state:      open\n"));
    EXPECT_FALSE(SystemPowerContext::lidClosedFromState(""));
}

TEST(SystemPowerAssertions, CountsOtherApplicationsBlockingSleepAndIdleLocks) {
    // The fields are what is blocked, who, why, mode, user id and process id. Only block mode
    // counts, which drops 13 and 22. The first field is a colon-separated list, so
    // "shutdown:sleep" brings in 12, while 14 and 15 name only lid or key handling and stay out.
    // Our own entries are recognised by the exact name, whatever the user id (23 runs as 0); a
    // prefix comparison would wrongly drop 10. The last row blocks idle but has no process id to
    // report.
    const std::vector<Inhibitor> inhibitors{
        {"sleep", "agent zumbrel", "PreventSystemSleep", "block", 1000, 20},         // our own
        {"idle", "agent zumbrel", "PreventUserIdleSystemSleep", "block", 1000, 21}, // our own
        {"sleep", "agent zumbrel", "agent zumbrel records the sleep", "delay", 1000, 22},
        {"sleep:handle-lid-switch", "agent zumbrel", "sleep flag", "block", 0, 23},
        {"sleep", "agent zumbrel 2", "a look-alike is someone else", "block", 1000, 10},
        {"idle", "video player", "playing", "block", 1000, 11},
        {"shutdown:sleep", "updates", "installing", "block", 0, 12},
        {"sleep", "NetworkManager", "delay until disconnected", "delay", 0, 13},
        {"handle-lid-switch", "velkaro helper", "lid closed", "block", 0, 14},
        {"handle-power-key:handle-suspend-key", "desktop", "keys", "block", 1000, 15},
        {"idle", "no process", "", "block", 0, 0},
    };
    EXPECT_EQ(SystemPowerAssertions::assertingPIDs(inhibitors), (std::set<std::int32_t>{10, 11, 12}));
    EXPECT_TRUE(SystemPowerAssertions(noBus).assertingPIDs().empty()); // no bus: nothing known
}

TEST(SystemSleepTimer, CombinesDesktopAndLogind) {
    const std::string gnome =
        "org.gnome.settings-daemon.plugins.power sleep-inactive-ac-timeout 3600\n"
        "org.gnome.settings-daemon.plugins.power sleep-inactive-ac-type 'nothing'\n"
        "org.gnome.settings-daemon.plugins.power sleep-inactive-battery-timeout 900\n"
        "org.gnome.settings-daemon.plugins.power sleep-inactive-battery-type 'suspend'\n";
    // Logind's delay is in microseconds: this is 30 minutes, and the next one is 10. Because the
    // action here is "ignore", the 30 must not show up in any result.
    const IdleSleepSettings::Logind ignore{"ignore", 1'800'000'000};
    const IdleSleepSettings::Logind suspend10{"suspend", 600'000'000};
    struct Case {
        const char* name;
        IdleSleepSettings settings;
        bool onBattery;
        std::optional<int> expected;
    };
    // GNOME states seconds and has separate keys for AC and battery, so 900 on battery becomes 15
    // minutes. A result of 0 means the machine never sleeps by itself, and it takes both sources
    // to say so. When one says never and the other is unknown, the answer stays empty. A never
    // from one side does not beat a timer from the other, as the first row shows.
    const Case cases[] = {
        {"GNOME on battery", {gnome, ignore}, true, 15},
        {"GNOME on AC does nothing, logind ignores: never", {gnome, ignore}, false, 0},
        {"the shorter timer wins", {gnome, suspend10}, true, 10},
        {"logind alone states one", {std::nullopt, suspend10}, false, 10},
        {"logind ignores, desktop unknown: not known", {std::nullopt, ignore}, false, std::nullopt},
        {"GNOME never, logind unknown: not known", {gnome, std::nullopt}, false, std::nullopt},
        {"logind powers off: not a sleep",
         {std::nullopt, IdleSleepSettings::Logind{"poweroff", 60'000'000}},
         false,
         std::nullopt},
        {"nothing read", {}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemSleepTimer::sleepTimerMinutes(c.settings, c.onBattery), c.expected);
    }
    // Here the type line comes before the timeout and the number carries a "uint32" prefix, so
    // neither line order nor a bare number may be assumed.
    EXPECT_EQ(SystemSleepTimer::gnomeMinutes(
                  "org.gnome.settings-daemon.plugins.power sleep-inactive-ac-type 'suspend'\n"
                  "org.gnome.settings-daemon.plugins.power sleep-inactive-ac-timeout uint32 0\n",
                  false),
              0); // a timeout of 0 means never
    // 90 seconds is one and a half minutes and is reported as 2, not cut to 1.
    EXPECT_EQ(SystemSleepTimer::logindMinutes({"hybrid-sleep", 90'000'000}), 2);
    EXPECT_EQ(SystemSleepTimer::logindMinutes({"suspend", 0}), 0); // no delay: logind never acts
}

// The script answers only the exact subcommand and schema and fails on anything else, so a changed
// command line shows up as a missing timer. It reports 1200 seconds with 'hibernate', which counts
// as sleep and gives 20 minutes.
TEST(SystemSleepTimer, AsksGsettingsOnGnome) {
    TempDir dir;
    const auto script =
        dir.write("gsettings",
                  "#!/bin/sh\n"
                  "[ \"$1 $2\" = 'list-recursively org.gnome.settings-daemon.plugins.power' ] || exit 1\n"
                  "echo \"org.gnome.settings-daemon.plugins.power sleep-inactive-battery-type 'hibernate'\"\n"
                  "echo 'org.gnome.settings-daemon.plugins.power sleep-inactive-battery-timeout 1200'\n");
    ::chmod(script.c_str(), 0755);
    // The stand-in script may be slow to start on a busy machine.
    SystemSleepTimer gnome({.busAddress = noBus,
                            .currentDesktop = "GNOME",
                            .gsettings = script,
                            .gsettingsSeconds = testing::hangGuardSeconds});
    EXPECT_EQ(gnome.sleepTimerMinutes(true), 20);
    EXPECT_EQ(gnome.sleepTimerMinutes(false), std::nullopt); // no AC settings, no logind
    // The script is the same and would answer, so the empty result comes from the desktop name
    // alone.
    SystemSleepTimer other({.busAddress = noBus, .currentDesktop = "XFCE", .gsettings = script});
    EXPECT_EQ(other.sleepTimerMinutes(true), std::nullopt);
}

TEST(SystemOpenFiles, ReadsAFixtureProcTree) {
    TempDir proc;
    // Procfs shows each descriptor as a symbolic link named by its number. The targets need not
    // exist, since the links are only read and not followed.
    fs::create_directories(proc / "42" / "fd");
    fs::create_symlink("/work/b.jsonl", proc / "42" / "fd" / "10");
    fs::create_symlink("/work/a.jsonl", proc / "42" / "fd" / "3");
    fs::create_symlink("socket:[12345]", proc / "42" / "fd" / "4");
    fs::create_symlink("pipe:[678]", proc / "42" / "fd" / "5");
    fs::create_symlink("anon_inode:[eventfd]", proc / "42" / "fd" / "6");
    fs::create_symlink("/work/caf\xFF.txt", proc / "42" / "fd" / "7");
    fs::create_symlink("/home/u/project", proc / "42" / "cwd");

    SystemOpenFiles files(proc.path());
    // Numeric order gives 3, 7, 10, whereas sorting the names as text would put 10 first. Sockets,
    // pipes and anonymous inodes are left out, and the byte FF, which is invalid in UTF-8, becomes
    // the replacement character.
    EXPECT_EQ(files.openFilePaths(42), (std::vector<std::string>{"/work/a.jsonl", "/work/caf\xEF\xBF\xBD.txt",
                                                                 "/work/b.jsonl"})); // by descriptor number
    EXPECT_EQ(files.workingDirectory(42), "/home/u/project");
    // An unknown process gives an empty optional, not an empty list, so callers can tell it from a
    // process with no files open.
    EXPECT_EQ(files.openFilePaths(43), std::nullopt);
    EXPECT_EQ(files.workingDirectory(43), std::nullopt);
    EXPECT_EQ(files.openFilePaths(0), std::nullopt);
}

TEST(SystemOpenFiles, ReadsThisProcess) {
    TempDir dir;
    const auto path = dir.write("open.txt", "x");
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);

    SystemOpenFiles files;
    const auto paths = files.openFilePaths(::getpid());
    ASSERT_TRUE(paths.has_value());
    // The test runner may hold other files open, so the path is searched for instead of comparing
    // the full list. The socket pair guarantees descriptors without a path, which gives the next
    // check something to catch.
    EXPECT_NE(std::ranges::find(*paths, path.string()), paths->end());
    EXPECT_TRUE(std::ranges::all_of(*paths, [](const std::string& p) { return p.starts_with('/'); }));
    EXPECT_EQ(files.workingDirectory(::getpid()), fs::current_path().string());

    ::close(file);
    ::close(sockets[0]);
    ::close(sockets[1]);
}

} // namespace
} // namespace velkaro
