/*
 * Checks how file activity is found by comparing two snapshots of a target's files. A test takes
 * one snapshot, changes files, takes another and passes both to activity, which yields the changed
 * paths, the total change in size and the newest modification time. The caller keeps the earlier
 * snapshot and hands it back in, so the order of the two arguments matters. Modification times are
 * set by hand so that each change is certain to show.
 */
#include "Detection/Readers/FileActivityReader.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace velkaro {
namespace {

using testing::setModificationTime;
using testing::TempDir;

class FileActivityReaderTest : public ::testing::Test {
  protected:
    // Must stay the first member: the targets below are initialised from its path, and members are
    // built in the order they are declared.
    TempDir home;
    FileActivityReader::Target opencode = FileActivityReader::opencode(home.path());
    FileActivityReader::Target antigravity = FileActivityReader::antigravity(home.path());

    // Writing to the same relative path again replaces the content, which the rewrite test uses to
    // keep the size but change the time.
    std::filesystem::path write(std::string_view relative, std::string_view bytes, double modified) {
        const auto path = home.write(relative, bytes);
        setModificationTime(path, modified);
        return path;
    }
};

TEST_F(FileActivityReaderTest, FirstPollReportsNoChangeButTheNewestModification) {
    write(".local/share/opencode/opencode.db", std::string(4096, 'd'), 1000);
    write(".local/share/opencode/opencode.db-wal", std::string(100, 'w'), 2000);

    const auto snapshot = FileActivityReader::snapshot(opencode);
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_LT(snapshot[0].path, snapshot[1].path); // sorted by path
    EXPECT_EQ(snapshot[0].size, 4096u);

    // Without an earlier snapshot nothing counts as changed, so files that were there already are
    // not taken for activity. The newest modification, 2000 from the second file, is reported all
    // the same.
    const auto first = FileActivityReader::activity(std::nullopt, snapshot);
    EXPECT_EQ(first, (FileActivity{2000.0, 0, {}}));

    // Unchanged files give no changes, but the newest modification is still filled in; it alone
    // doesn't mean something happened.
    const auto again = FileActivityReader::activity(snapshot, FileActivityReader::snapshot(opencode));
    EXPECT_EQ(again, (FileActivity{2000.0, 0, {}}));
}

TEST_F(FileActivityReaderTest, AppendsRewritesAndDeletionsAreCounted) {
    const auto wal = write(".local/share/opencode/opencode.db-wal", std::string(100, 'w'), 2000);
    const auto db = write(".local/share/opencode/opencode.db", std::string(50, 'd'), 1000);
    const auto before = FileActivityReader::snapshot(opencode);

    std::ofstream(wal, std::ios::app) << std::string(100, 'x');
    setModificationTime(wal, 2001);
    auto activity = FileActivityReader::activity(before, FileActivityReader::snapshot(opencode));
    EXPECT_EQ(activity.changedPaths, std::vector<std::string>{wal.string()});
    // The file grew from 100 to 200 bytes, and the delta is the difference, not the new size.
    EXPECT_EQ(activity.sizeDelta, 100);
    EXPECT_EQ(activity.newestModification, 2001.0);

    // Same size, new time: changed with no size change.
    const auto grown = FileActivityReader::snapshot(opencode);
    // Again 50 bytes, so only the new time gives the change away.
    write(".local/share/opencode/opencode.db", std::string(50, 'e'), 3000);
    activity = FileActivityReader::activity(grown, FileActivityReader::snapshot(opencode));
    EXPECT_EQ(activity.changedPaths, std::vector<std::string>{db.string()});
    EXPECT_EQ(activity.sizeDelta, 0);

    // Both gone: both listed, sorted, with their sizes taken away.
    const auto rewritten = FileActivityReader::snapshot(opencode);
    // The files now hold 200 and 50 bytes, which gives the -250 below. They are removed in the
    // opposite order to the one expected, so the result has to be sorted.
    std::filesystem::remove(wal);
    std::filesystem::remove(db);
    activity = FileActivityReader::activity(rewritten, FileActivityReader::snapshot(opencode));
    EXPECT_EQ(activity.changedPaths, (std::vector<std::string>{db.string(), wal.string()}));
    EXPECT_EQ(activity.sizeDelta, -250);
    // The newest time is taken from the later snapshot, which has no files left.
    EXPECT_EQ(activity.newestModification, std::nullopt);
}

TEST_F(FileActivityReaderTest, FolderTargetTakesOnlyMatchingRegularFiles) {
    write(".gemini/antigravity/conversations/a.db", "12345", 1000);
    write(".gemini/antigravity/conversations/.hidden.db", "1", 1000); // "*" also matches a leading "."
    write(".gemini/antigravity/conversations/a.db-wal", "123", 5000);
    std::filesystem::create_directories(home / ".gemini/antigravity/conversations/folder.db");
    const auto before = FileActivityReader::snapshot(antigravity);
    // Only the two .db files count: the -wal name doesn't match and folder.db is a directory. The
    // -wal file has the latest time, 5000, so the 1000 expected next also shows that it was left
    // out.
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(FileActivityReader::activity(std::nullopt, before).newestModification, 1000.0);

    const auto added = write(".gemini/antigravity/conversations/b.db", std::string(700, 'b'), 1500);
    auto activity = FileActivityReader::activity(before, FileActivityReader::snapshot(antigravity));
    EXPECT_EQ(activity.changedPaths, std::vector<std::string>{added.string()});
    // A file absent from the earlier snapshot counts with its whole size.
    EXPECT_EQ(activity.sizeDelta, 700);
}

TEST_F(FileActivityReaderTest, MissingFolderGivesAnEmptySnapshot) {
    EXPECT_TRUE(FileActivityReader::snapshot(antigravity).empty());
    // An empty earlier snapshot is not the same as none: it stands for a poll that found no files.
    // The type is spelled out because a bare {} would give an empty optional, the first-poll case.
    EXPECT_EQ(FileActivityReader::activity(std::vector<FileSnapshot>{}, {}), FileActivity{});
}

} // namespace
} // namespace velkaro
