/*
 * Exercises the writing of lab recordings on a real file system, with a fresh temporary folder for
 * each test that touches the disk. A recorder creates its folder and file on start, holds a lock
 * on the file while it records and lets go on close, on a new start or when destroyed. Marks are
 * added through static calls that know only the path, so the lock is what tells them, and the
 * search for a running recording, that a writer is still there. The tests check both sides of
 * that: what works while the lock is held, and what is refused once it is gone.
 */
#include "Detection/Lab/LabRecorder.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace velkaro {
namespace {

using testing::readFile;
using testing::TempDir;

constexpr Date may6 = 1'714'979'289; // 2024-05-06 07:08:09 UTC

LabHeader header(std::string label) {
    LabHeader h;
    h.label = std::move(label);
    // The fraction must not show in the file name, which has whole seconds.
    h.startedAt = may6 + 0.75;
    h.app = "Version 1.0.0";
    h.os = "Debian";
    h.model = "unknown";
    return h;
}

EvidenceFrame frameAt(Date at) {
    EvidenceFrame frame;
    frame.at = at;
    return frame;
}

LabMark mark(Date at, std::string agent = "claude") {
    return LabMark{.at = at, .agent = std::move(agent), .truth = LabTruth::idle, .note = std::nullopt};
}

mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits, leaving just the permissions to compare with values such
    // as 0600.
    return info.st_mode & 07777;
}

// Sets the times by hand, because files written in quick succession could otherwise share a time
// or depend on the clock. The first entry is the access time and the second the modification time.
void setModified(const std::filesystem::path& path, std::time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

LabRecording parsed(const std::filesystem::path& file) {
    auto recording = LabFormat::recording(readFile(file));
    EXPECT_TRUE(recording.has_value());
    return recording.value_or(LabRecording{});
}

TEST(LabRecorder, FileNames) {
    struct Case {
        std::string label;
        std::string name;
    };
    // Only ASCII letters, digits, "-" and "_" survive from a label, so slashes and dots cannot
    // lead out of the folder: "../../etc/x-y_z" becomes "etcx-y_z". When nothing is left,
    // "recording" stands in.
    const Case cases[] = {
        {"desk", "2024-05-06T07-08-09Z-desk.jsonl"},
        {"long run#2", "2024-05-06T07-08-09Z-longrun2.jsonl"},
        {"", "2024-05-06T07-08-09Z-recording.jsonl"},
        {"   ", "2024-05-06T07-08-09Z-recording.jsonl"},
        {"../../etc/x-y_z", "2024-05-06T07-08-09Z-etcx-y_z.jsonl"},
        {"caf\xc3\xa9", "2024-05-06T07-08-09Z-caf.jsonl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // 0.999 s past the second still gives 07-08-09: the time is cut, not rounded.
        EXPECT_EQ(LabRecorder::fileName(c.label, may6 + 0.999), c.name);
    }
}

TEST(LabRecorder, RecordsALockedFile) {
    TempDir dir;
    // Two levels that do not exist yet, so start has to create the parent as well.
    const auto folder = dir / "support/lab";
    LabRecorder recorder(folder);
    EXPECT_FALSE(LabRecorder::runningRecording(folder).has_value()); // no folder yet

    const auto file = recorder.start("/home/me/desk", header("/home/me/desk"));
    ASSERT_TRUE(file.has_value()) << file.error().description();
    EXPECT_EQ(*file, folder / "2024-05-06T07-08-09Z-homemedesk.jsonl");
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(*file), 0600u);
    EXPECT_EQ(LabRecorder::runningRecording(folder), *file);

    recorder.record(frameAt(may6 + 1), HoldDecision{}, 0.004);
    // Goes through the path while the recorder still has the file open, as another process would.
    // Both writers must append, or one would overwrite the other's line.
    ASSERT_TRUE(LabRecorder::appendMark(mark(may6 + 1.5), *file).has_value());
    recorder.record(frameAt(may6 + 3), HoldDecision{}, std::nullopt);

    const auto recording = parsed(*file);
    ASSERT_TRUE(recording.header.has_value());
    EXPECT_EQ(recording.header->label, "desk"); // written without its path
    ASSERT_EQ(recording.samples.size(), 2u);
    EXPECT_EQ(recording.samples[0].ms, 4.0);
    EXPECT_EQ(recording.marks, std::vector<LabMark>{mark(may6 + 1.5)});
    // The mark stands between the two samples.
    const std::string text = readFile(*file);
    // The first mark comes before the last frame, which proves the order in the file. The parsed
    // recording cannot show it, since samples and marks are kept in separate lists.
    EXPECT_LT(text.find("\"mark\""), text.rfind("\"frame\""));

    recorder.close();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(LabRecorder::runningRecording(folder).has_value());
    // Recording after close is silently ignored, so a late sample does no harm to the finished
    // file.
    recorder.record(frameAt(may6 + 5), HoldDecision{}, std::nullopt);
    EXPECT_EQ(readFile(*file), text);
    EXPECT_EQ(LabRecorder::appendMark(mark(may6 + 6), *file).error(), LabFailure{LabError::noRecording()});
    EXPECT_EQ(readFile(*file), text);
}

TEST(LabRecorder, OneWriterPerFile) {
    TempDir dir;
    LabRecorder first(dir.path());
    LabRecorder second(dir.path());
    const auto file = first.start("desk", header("desk"));
    ASSERT_TRUE(file.has_value());

    // Same second, same label: the same file, whose lock the first holds.
    const auto refused = second.start("desk", header("desk"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), LabFailure{LabError::cannotWrite(file->string())});
    EXPECT_EQ(refused.error().description(), "Cannot write to " + file->string() + ".");
    EXPECT_FALSE(second.isRecording());

    // The refused start must leave the first recorder's file and lock intact: its sample is still
    // written and the file still reads back.
    first.record(frameAt(may6 + 1), HoldDecision{}, std::nullopt);
    EXPECT_EQ(parsed(*file).samples.size(), 1u);

    // Starting again closes the first file; a destroyed recorder lets go of its file.
    auto third = std::make_unique<LabRecorder>(dir.path());
    auto later = header("later");
    // A minute later gives a different file name, so this start really moves to a new file.
    later.startedAt += 60;
    const auto laterFile = first.start("later", later);
    ASSERT_TRUE(laterFile.has_value());
    EXPECT_EQ(LabRecorder::appendMark(mark(may6 + 70), *file).error(), LabFailure{LabError::noRecording()});
    // Succeeds where the second recorder was refused, as the lock on this name is now free.
    ASSERT_TRUE(third->start("desk", header("desk")).has_value());
    EXPECT_TRUE(LabRecorder::appendMark(mark(may6 + 70), *file).has_value());
    third.reset();
    EXPECT_EQ(LabRecorder::appendMark(mark(may6 + 71), *file).error(), LabFailure{LabError::noRecording()});
}

TEST(LabRecorder, FolderThatCannotBeMade) {
    TempDir dir;
    // A regular file where a parent folder is needed, so creating the folder fails with the
    // system's "Not a directory".
    const auto blocker = dir.write("file", "x");
    LabRecorder recorder(blocker / "lab");
    const auto result = recorder.start("desk", header("desk"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description(), (blocker / "lab").string() + ": Not a directory");
    EXPECT_FALSE(recorder.isRecording());
}

TEST(LabRecorder, NewestRecording) {
    TempDir dir;
    EXPECT_FALSE(LabRecorder::newestRecording(dir / "missing").has_value());
    setModified(dir.write("old.jsonl", ""), 1000);
    // This file and the next are the newest of all but do not count, as the ending must be exactly
    // ".jsonl". The hidden file does count and wins with 3000 over 2000.
    setModified(dir.write("capitals.JSONL", ""), 5000);
    setModified(dir.write("plain.json", ""), 5000);
    setModified(dir.write(".hidden.jsonl", ""), 3000);
    setModified(dir.write("middle.jsonl", ""), 2000);
    EXPECT_EQ(LabRecorder::newestRecording(dir.path()), dir / ".hidden.jsonl");

    TempDir none;
    none.write("notes.txt", "");
    EXPECT_FALSE(LabRecorder::newestRecording(none.path()).has_value());
}

TEST(LabRecorder, OnlyTheNewestFileCountsAsRunning) {
    TempDir dir;
    LabRecorder recorder(dir.path());
    const auto file = recorder.start("desk", header("desk"));
    ASSERT_TRUE(file.has_value());
    setModified(*file, 1000);
    // Newer than the locked recording and locked by nobody, so the search finds nothing running,
    // even though the recorder is still active. Once this file is made older, at 500 against 1000,
    // the recording is found again.
    setModified(dir.write("finished.jsonl", "{}\n"), 2000);
    EXPECT_FALSE(LabRecorder::runningRecording(dir.path()).has_value());
    setModified(dir / "finished.jsonl", 500);
    EXPECT_EQ(LabRecorder::runningRecording(dir.path()), *file);
}

TEST(LabRecorder, MarkOnAMissingFile) {
    TempDir dir;
    const auto missing = dir / "gone.jsonl";
    const auto result = LabRecorder::appendMark(mark(may6), missing);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), LabFailure{LabError::cannotWrite(missing.string())});
    // Adding a mark must not create the file, or a mistyped path would leave a stray recording
    // behind.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

} // namespace
} // namespace velkaro
