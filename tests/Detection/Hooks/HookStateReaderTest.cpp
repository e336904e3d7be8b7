/*
 * Runs a reader on a real temporary folder and checks which files it reports, leaves alone or
 * deletes. Cases write state files as text, then ask for states with made-up process rows and a
 * chosen `now`. A file belongs to a process if pid and start time agree; it then yields a state
 * through the summary of its sessions, while an orphaned or unusable one is deleted once old
 * enough. Age is judged by modification time, so deadlines are computed from the time of a written
 * file.
 */
#include "Detection/Hooks/HookStateReader.hpp"

#include "Detection/FileSignature.hpp"
#include "Platform/Json.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velkaro {
namespace {

using testing::TempDir;

constexpr double freshness = 60;
constexpr double workingLimit = 1800;
constexpr double agentStart = 1760000000.25;

ProcessInfoRow row(std::int32_t pid, double start) {
    ProcessInfoRow r;
    r.pid = pid;
    r.startTime = start;
    return r;
}

// Builds the JSON as text, which lets a case set another version. `sessions` goes in raw: results
// of session() joined by commas, or nothing.
std::string stateFile(std::int32_t pid, double start, const std::string& sessions, int version = 1) {
    return R"({"v":)" + std::to_string(version) + R"(,"agent":"claude","pid":)" + std::to_string(pid) +
           R"(,"start":)" + json::dump(start).value() + R"(,"sessions":{)" + sessions + "}}";
}

std::string session(const char* key, const char* state, double at) {
    return "\"" + std::string(key) + R"(":{"state":")" + state + R"(","event":"E","at":)" +
           json::dump(at).value() + "}";
}

// A hook state folder with a reader on it; `now` is given relative to a file's mtime.
class HookStateReaderTest : public ::testing::Test {
  protected:
    HookStateReaderTest() {
        // The folder must exist before the first write, and states passes over one that others can
        // write to, so prepare comes first.
        reader.directory = dir.path() / "hooks";
        reader.prepare();
    }

    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        return dir.write("hooks/" + name, bytes);
    }
    // The time the file system recorded. The clock may differ slightly from it, which would blur
    // checks that sit exactly on a deadline.
    static Date modified(const std::filesystem::path& path) {
        return FileSignature::of(path).value().modifiedAt;
    }
    std::map<std::int32_t, HookStateReader::State> sample(const std::vector<ProcessInfoRow>& rows, Date now) {
        return reader.states(rows, now, freshness, workingLimit);
    }

    TempDir dir;
    HookStateReader reader;
};

TEST_F(HookStateReaderTest, PrepareMakesAPrivateFolder) {
    struct stat info {};
    ASSERT_EQ(::stat(reader.directory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    reader.prepare(); // an existing folder is fine
    HookStateReader blocked{dir.write("file", "x") / "hooks", {}};
    blocked.prepare(); // a file in the way is ignored
}

TEST_F(HookStateReaderTest, EmptyFolderOrOnlyTheLockGivesNothing) {
    EXPECT_TRUE(sample({row(1, 1)}, 1000).empty());
    write(".lock", "");
    EXPECT_TRUE(sample({row(1, 1)}, 1000).empty());
    HookStateReader missing{dir.path() / "missing", {}};
    EXPECT_TRUE(missing.states({row(1, 1)}, 1000, freshness, workingLimit).empty());
}

TEST_F(HookStateReaderTest, ReportsLiveProcessesBySummary) {
    const Date now = agentStart + 500;
    const auto path = write(
        "claude-4711.json",
        stateFile(4711, agentStart, session("a", "working", now - 10) + "," + session("b", "idle", now - 5)));
    write("claude-4712.json",
          stateFile(4712, agentStart, session("a", "working", now - 2000))); // stale but reported
    write("claude-4713.json", stateFile(4713, agentStart, session("a", "busy", now - 1))); // nothing known

    // pid 4713 is missing from the result because "busy" is its only state and isn't a known one.
    // Its file stays all the same, since the process lives.
    const auto states = sample({row(4711, agentStart), row(4712, agentStart), row(4713, agentStart)}, now);
    ASSERT_EQ(states.size(), 2u);
    const auto& state = states.at(4711);
    EXPECT_EQ(state.agent, "claude");
    EXPECT_EQ(state.state, ReportedState::working);
    EXPECT_EQ(state.at, now - 10);
    EXPECT_EQ(state.path, path.string());
    EXPECT_EQ(state.file.sessions.size(), 2u);
    EXPECT_EQ(states.at(4712).state, ReportedState::working);
    EXPECT_TRUE(std::filesystem::exists(dir / "hooks/claude-4713.json"));
}

TEST_F(HookStateReaderTest, FilesOfGoneProcessesAreDeletedAfterTheGraceTime) {
    const auto gone = write("claude-10.json", stateFile(10, agentStart, session("a", "idle", agentStart)));
    const auto reused = write("claude-11.json", stateFile(11, agentStart, session("a", "idle", agentStart)));
    const auto newer = write("claude-12.json", stateFile(12, agentStart, session("a", "idle", agentStart)));
    const std::vector<ProcessInfoRow> rows{row(11, agentStart + 0.002), row(12, agentStart + 0.0009)};
    // At written + 10 the two earlier files are at least 10 s old as well, so the grace time has
    // run out for all three and only a matching process can save one.
    const Date written = modified(newer); // the last one written

    EXPECT_EQ(sample(rows, written + 5).size(), 1u); // only pid 12 lives: 0.9 ms off still counts
    EXPECT_TRUE(std::filesystem::exists(gone));
    EXPECT_TRUE(std::filesystem::exists(reused));

    EXPECT_EQ(sample(rows, written + 10).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_FALSE(std::filesystem::exists(reused)); // 2 ms off: an earlier process with the same pid
    EXPECT_TRUE(std::filesystem::exists(newer));

    reader.graceTime = 1; // the grace time is the reader's to set
    const auto quick = write("claude-13.json", stateFile(13, agentStart, session("a", "idle", agentStart)));
    (void)sample(rows, modified(quick) + 1);
    EXPECT_FALSE(std::filesystem::exists(quick));
}

TEST_F(HookStateReaderTest, TemporaryFilesOfKilledWritersGoAfterAMinute) {
    const auto old = write(".claude-30.json.tmp-AbC123", "{\"v\":1");
    const auto young = write(".claude-31.json.tmp-xyz789", "");
    const auto foreign = write(".notes.tmp-AbC123", "");      // not a name the writer gives
    const auto lookalike = write(".claude-30.json.tmp-AbC1", ""); // too short a unique part
    const Date written = modified(young);
    // All three are 61 s old, so only their names can spare the last two. A writer's name is a
    // dot, the state file name, ".tmp-" and six characters.
    for (const auto& path : {old, foreign, lookalike})
        testing::setModificationTime(path, written - 61);

    // A live process 30 doesn't protect the leftover file, whose content isn't read as a state
    // either.
    EXPECT_TRUE(sample({row(30, agentStart)}, written).empty());
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(young));
    EXPECT_TRUE(std::filesystem::exists(foreign));
    EXPECT_TRUE(std::filesystem::exists(lookalike));

    (void)sample({}, written + HookStateReader::temporaryFileLifetime);
    EXPECT_FALSE(std::filesystem::exists(young));
}

TEST_F(HookStateReaderTest, AHookStartedAfterAWallClockStepStillMatchesItsProcess) {
    // The hook computed its start time from the boot time after a 1 s clock step; this
    // process still uses the boot time it read first.
    const auto path = write("claude-20.json", stateFile(20, agentStart + 1, session("a", "working", agentStart + 5)));
    // Past the default grace time, so a file that matches no process is deleted in the same call.
    const Date later = modified(path) + 30;
    int asked = 0;
    reader.bootTimeShift = [&] {
        ++asked;
        return 1.0;
    };
    // The file says agentStart + 1 and the row agentStart; the shift of 1.0 closes that gap.
    EXPECT_EQ(sample({row(20, agentStart)}, later).size(), 1u);
    EXPECT_EQ(asked, 1);
    reader.bootTimeShift = [] { return 0.0; }; // without the step it is another process
    EXPECT_TRUE(sample({row(20, agentStart)}, later).empty());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(HookStateReaderTest, UnusableFilesAreDeletedOnlyUnderStateFileNames) {
    // Version 2 decodes, but the reader doesn't accept it, even with a live process and a matching
    // start time.
    const auto otherVersion =
        write("claude-20.json", stateFile(20, agentStart, session("a", "idle", 1), /*version=*/2));
    const auto garbage = write("pi-21.json", "{not json");
    // These miss the pattern through a leading zero, a negative or oversized pid, an agent that
    // isn't known, or no number at all. They may be someone else's files, so they stay however old
    // or broken they are.
    const std::string names[] = {"notes.json",     "claude-021.json", "claude--5.json",
                                 "gemini-22.json", "claude-x.json",   "claude-99999999999.json",
                                 "claude.json"};
    for (const auto& name : names)
        write(name, "{not json");
    std::filesystem::create_directory(dir / "hooks/claude-23.json"); // a folder is passed over

    const Date written = modified(garbage);
    EXPECT_TRUE(sample({row(20, agentStart)}, written + 9).empty());
    EXPECT_TRUE(std::filesystem::exists(otherVersion));
    EXPECT_TRUE(std::filesystem::exists(garbage));

    EXPECT_TRUE(sample({row(20, agentStart)}, written + 10).empty());
    EXPECT_FALSE(std::filesystem::exists(otherVersion));
    EXPECT_FALSE(std::filesystem::exists(garbage));
    for (const auto& name : names)
        EXPECT_TRUE(std::filesystem::exists(dir / "hooks" / name)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "hooks/claude-23.json"));
}

TEST_F(HookStateReaderTest, StateFileNames) {
    // The pid must lie between 1 and 2147483647, the largest signed 32-bit value, and carry no
    // sign.
    for (const char* name : {"claude-1.json", "codex-2147483647.json", "cursor-42.json", "pi-7.json"})
        EXPECT_TRUE(HookStateReader::isStateFileName(name)) << name;
    for (const char* name : {"claude-0.json", "claude-2147483648.json", "claude-+1.json", "claude-1.json.tmp",
                             ".claude-1.json.tmp-ab12Cd", "Claude-1.json", "claude-1", "-1.json"})
        EXPECT_FALSE(HookStateReader::isStateFileName(name)) << name;
}

TEST_F(HookStateReaderTest, UnchangedFilesAreReadOnce) {
    const Date now = agentStart + 100;
    const auto path = write("claude-30.json", stateFile(30, agentStart, session("a", "working", now - 1)));
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    EXPECT_EQ(sample({row(30, agentStart)}, now).at(30).state, ReportedState::working);

    // Rewritten in place with as many bytes and the old modification time: the same
    // signature, so the cached record stands.
    {
        // The block closes the stream before utimensat runs, as a later flush would set a new
        // modification time. "waiting" and "working" both have seven letters, which keeps the size
        // equal.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << stateFile(30, agentStart, session("a", "waiting", now - 1));
    }
    // Index 0 is the access time, index 1 the modification time. utimensat itself renews the
    // inode's change time, so the cached record can only stand if the signature leaves that time
    // out.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(sample({row(30, agentStart)}, now).at(30).state, ReportedState::working);

    // Touched: read again.
    const timespec touched[2] = {before.st_atim, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), touched, 0), 0);
    EXPECT_EQ(sample({row(30, agentStart)}, now).at(30).state, ReportedState::waitingForUser);
}

TEST_F(HookStateReaderTest, AFolderOthersCanWriteOrOwnedBySomeoneElseIsNotRead) {
    const auto path = write("claude-40.json", stateFile(40, agentStart, session("a", "idle", agentStart)));
    const Date late = modified(path) + 100;

    // A folder that its group or others can write to may hold files from another user, so even a
    // live, matching process gets no state from it.
    ASSERT_EQ(::chmod(reader.directory.c_str(), 0770), 0);
    EXPECT_TRUE(sample({row(40, agentStart)}, late).empty());
    ASSERT_EQ(::chmod(reader.directory.c_str(), 0702), 0);
    // With no rows and 100 s gone by, the file would be deleted as an orphan if the folder were
    // read at all.
    EXPECT_TRUE(sample({}, late).empty());
    EXPECT_TRUE(std::filesystem::exists(path)); // nothing deleted either
    EXPECT_TRUE(reader.files.entries.empty());

    ASSERT_EQ(::chmod(reader.directory.c_str(), 0700), 0);
    // Changing the owner to another user takes root. The mode is back at 0700, so the owner alone
    // causes this refusal.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(reader.directory.c_str(), 12345, 12345), 0);
        EXPECT_TRUE(sample({}, late).empty());
        EXPECT_TRUE(std::filesystem::exists(path));
        ASSERT_EQ(::chown(reader.directory.c_str(), 0, 0), 0);
    }
    // A refusal leaves no lasting mark: once owner and mode are right, the same reader reports the
    // file.
    EXPECT_EQ(sample({row(40, agentStart)}, late).size(), 1u);
}

} // namespace
} // namespace velkaro
