#include "VelkaroHelper/SystemSleepFlag.hpp"

#include "Platform/LogindInhibitors.hpp"
#include "VelkaroHelper/LogindMock.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velkaro {
namespace {

using testing::eventually;
using testing::LogindMock;

// A wait for the login manager that no busy machine comes near: a set that the manager
// grants is confirmed. The product's is handed in only where a set is to give up.
constexpr double patient = testing::hangGuardSeconds;

TEST(SystemSleepFlagTest, TheFlagIsExactlyOneLidSwitchLockHeldByTheHelper) {
    LogindMock logind;
    ASSERT_TRUE(logind.started());
    SystemSleepFlag flag(Logger("SystemSleepFlag"), logind.address(), nullptr, nullptr, patient);
    EXPECT_EQ(flag.read(), false);

    EXPECT_TRUE(flag.set(true, /*force=*/false));
    EXPECT_EQ(flag.read(), true);
    EXPECT_TRUE(flag.set(true, /*force=*/true)); // already held: no second lock
    EXPECT_EQ(logind.calls("Inhibit"), 1);
    const auto locks = logind.ourLocks();
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0], std::string("sleep:handle-lid-switch|agent zumbrel|") + lidLockWhy + "|block");

    EXPECT_FALSE(flag.set(false, /*force=*/false));
    EXPECT_EQ(flag.read(), false);
    EXPECT_TRUE(logind.waitForNoLocks());
}

TEST(SystemSleepFlagTest, WithoutALockOfItsOwnTheFlagReadsOffWhateverElseIsListed) {
    LogindMock logind;
    ASSERT_TRUE(logind.started());
    SystemSleepFlag other(Logger("SystemSleepFlag"), logind.address(), nullptr, nullptr, patient);
    ASSERT_TRUE(other.set(true, /*force=*/false)); // the same kind of lock, not ours
    SystemSleepFlag flag(Logger("SystemSleepFlag"), logind.address(), nullptr, nullptr, patient);
    EXPECT_EQ(flag.read(), false);

    SystemSleepFlag unreachable(Logger("SystemSleepFlag"), "unix:path=/nonexistent/bus");
    EXPECT_EQ(unreachable.read(), false); // nothing of ours can be held
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(unreachable.set(true, /*force=*/false)); // about 2 s of unconfirmed passes
    // Its whole deadline tried, not given up at once: a lower bound no load can break.
    EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1800));
}

TEST(SystemSleepFlagTest, AStalledLoginManagerCostsOneInhibitAndTheLockItGrantsLateIsKeptWhileWanted) {
    LogindMock logind;
    ASSERT_TRUE(logind.started());
    // The product's wait, which the stall below runs out: the lock it holds is waited for.
    SystemSleepFlag held(Logger("SystemSleepFlag"), logind.address());
    (void)held.set(true, /*force=*/false);
    ASSERT_TRUE(eventually([&] { return held.read() == true; }));
    SystemSleepFlag flag(Logger("SystemSleepFlag"), logind.address());
    const int inhibits = logind.calls("Inhibit");
    {
        LogindMock::Stalled stalled(logind.pid());
        EXPECT_FALSE(flag.set(true, /*force=*/false)); // Inhibit is not answered in time
        EXPECT_TRUE(flag.comingOn());
        EXPECT_EQ(held.read(), std::nullopt); // a held lock must be asked about: unreadable
    }
    // Granted now, in a reply that nobody waits for; the one Inhibit of the set.
    EXPECT_TRUE(eventually([&] { return logind.ourLocks().size() == 2; })) << logind.ourLocks().size();
    EXPECT_EQ(logind.calls("Inhibit"), inhibits + 1) << "one Inhibit waited for, not one per pass";
    EXPECT_EQ(flag.read(), true); // reads the late reply and keeps its lock
    EXPECT_FALSE(flag.set(false, /*force=*/false));
    EXPECT_TRUE(eventually([&] { return logind.ourLocks().size() == 1; })); // only `held`'s is left
    EXPECT_EQ(held.read(), true);
}

// The manager answers ListInhibitors at once while it has not yet granted the lock, as
// one that asks polkit first does.
TEST(SystemSleepFlagTest, ALockGrantedAfterInhibitGaveUpIsKeptOnlyWhileTheFlagIsWantedOn) {
    for (const bool wantedWhenItComes : {true, false}) {
        SCOPED_TRACE(wantedWhenItComes ? "still wanted on when it comes" : "switched off before it comes");
        LogindMock logind(LogindMock::LateInhibit{VELKARO_LATE_LOGIND, /*seconds=*/3});
        ASSERT_TRUE(logind.started());
        // Half a second: the set gives up long before the lock comes, on any machine.
        SystemSleepFlag flag(Logger("SystemSleepFlag"), logind.address(), nullptr, nullptr, /*waitSeconds=*/0.5);
        EXPECT_FALSE(flag.set(true, /*force=*/false));
        EXPECT_EQ(flag.read(), false); // answered, but the Inhibit is still open
        if (!wantedWhenItComes) {
            EXPECT_FALSE(flag.set(false, /*force=*/false));
            EXPECT_FALSE(flag.comingOn());
        }
        ASSERT_TRUE(eventually([&] { return logind.granted() == 1; }));
        EXPECT_EQ(flag.read(), wantedWhenItComes); // reads the late reply: kept, or let go
        if (wantedWhenItComes) {
            EXPECT_EQ(logind.ourLocks().size(), 1u);
            EXPECT_FALSE(flag.set(false, /*force=*/false));
        }
        EXPECT_TRUE(logind.waitForNoLocks());
    }
}

TEST(MarkerFileTest, TheMarkerIsAnEmptyFileInAFolderOnlyItsOwnerWrites) {
    testing::TempDir temp;
    MarkerFile marker(temp / "state/com.velkaro.app");
    EXPECT_FALSE(marker.exists());
    const mode_t umask = ::umask(077); // the modes are set, not left to the umask
    ASSERT_TRUE(marker.write());
    ::umask(umask);
    EXPECT_TRUE(marker.exists());
    struct stat file{};
    ASSERT_EQ(::stat(marker.path().c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 07777, 0644u);
    EXPECT_EQ(file.st_size, 0);
    struct stat folderStatus{};
    ASSERT_EQ(::stat((temp / "state/com.velkaro.app").c_str(), &folderStatus), 0);
    EXPECT_EQ(folderStatus.st_mode & 07777, 0755u);
    EXPECT_TRUE(marker.write()); // again: replaced, still fine
    marker.remove();
    EXPECT_FALSE(marker.exists());
    EXPECT_FALSE(std::filesystem::exists(temp / "state/com.velkaro.app")); // the empty folder goes too

    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> prepare;
        bool written;
        bool needsRoot = false;
    } cases[] = {
        {"a folder others may write",
         [](const auto& folder) {
             std::filesystem::create_directory(folder);
             std::filesystem::permissions(folder, std::filesystem::perms::all);
         },
         false},
        {"a folder its group may write",
         [](const auto& folder) {
             std::filesystem::create_directory(folder);
             std::filesystem::permissions(folder, std::filesystem::perms(0775));
         },
         false},
        {"a folder of another user",
         [](const auto& folder) {
             std::filesystem::create_directory(folder);
             ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
         },
         false, true},
        {"a symbolic link as the folder",
         [&](const auto& folder) {
             std::filesystem::create_directory(temp / "elsewhere");
             std::filesystem::create_directory_symlink(temp / "elsewhere", folder);
         },
         false},
        {"a symbolic link as the marker",
         [&](const auto& folder) {
             std::filesystem::create_directory(folder);
             std::filesystem::create_symlink(temp / "target", folder / "sleep-flag-set");
         },
         false},
        {"a folder that holds something else",
         [](const auto& folder) { std::filesystem::create_directories(folder / "other"); },
         true},
    };
    for (const auto& [name, prepare, written, needsRoot] : cases) {
        SCOPED_TRACE(name);
        if (needsRoot && ::geteuid() != 0) continue; // only root can give a folder away
        testing::TempDir place;
        const auto folder = place / "com.velkaro.app";
        prepare(folder);
        MarkerFile other(folder);
        EXPECT_EQ(other.write(), written);
        other.remove();
        EXPECT_FALSE(std::filesystem::exists(temp / "target"));
    }
}

} // namespace
} // namespace velkaro
