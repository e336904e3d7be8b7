/*
 * Follows turns in growing rollout files across samples, using a tracker that keeps an entry per
 * path. The first read searches backwards from the end of the file. Later reads take only appended
 * lines, unless the file shrank, was replaced, changed before the known offset or grew by more
 * than 8 MiB; then the entry is rebuilt. Backward searching is charged to a budget shared by the
 * files of a sample, and an unfinished search resumes in the next one. endSample restores the
 * budget and forgets files that were not read since the previous call.
 */
#include "Detection/Readers/CodexRolloutTracker.hpp"

#include "Detection/Readers/ReaderTestSupport.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace velkaro {
namespace {

using testing::codexTurn;

using testing::TempDir;
using Marker = CodexTurnState::Marker;

// 8 MiB, enough for eight search windows of 1 MiB in a sample.
constexpr std::uint64_t budget = 8'388'608;

// A null id drops the whole member with its comma, so the line around it stays valid JSON.
std::string idPart(const char* id) {
    return id ? std::string(R"(,"turn_id":")") + id + "\"" : std::string();
}

// The value of at goes into started_at and is what the expected turns carry. The fixed timestamp
// of the line does not count when the payload has a time of its own.
std::string started(const char* id, int at) {
    return R"({"timestamp":"2025-03-07T10:00:00Z","type":"event_msg","payload":{"type":"task_started")" +
           idPart(id) + R"(,"started_at":)" + std::to_string(at) + "}}\n";
}
std::string ended(const char* kind, const char* id, int at) {
    return R"({"timestamp":"2025-03-07T10:00:00Z","type":"event_msg","payload":{"type":")" +
           std::string(kind) + "\"" + idPart(id) + R"(,"completed_at":)" + std::to_string(at) + "}}\n";
}
std::string context(const char* cwd) {
    return R"({"type":"turn_context","payload":{"cwd":")" + std::string(cwd) + "\"}}\n";
}
// A line that carries no turn information, `length` bytes with its line feed.
std::string filler(std::size_t length) {
    const std::string head = R"({"type":"response_item","payload":{"text":")";
    // The 4 stands for the closing quote, two braces and the line feed. head takes 43 bytes, so a
    // length below 47 would wrap the unsigned subtraction and ask for an enormous string.
    return head + std::string(length - head.size() - 4, 'x') + "\"}}\n";
}
// Filler lines of 1000 bytes up to `length` bytes in all (a multiple of 1000).
std::string fillerBlock(std::size_t length) {
    std::string block;
    block.reserve(length);
    while (block.size() < length)
        block += filler(1000);
    return block;
}

// Leaves the earlier bytes and the identity of the file alone, so the tracker sees plain growth.
// The temporary stream is closed, and thereby flushed, at the end of the statement, before a
// following read.
void append(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each test gets a folder and a tracker of its own, so budget and entries start fresh. A sample
// lasts until the test itself calls endSample.
class CodexRolloutTrackerTest : public ::testing::Test {
  protected:
    TempDir dir;
    CodexRolloutTracker tracker{budget};

    std::string write(std::string_view name, std::string_view bytes) {
        return dir.write(name, bytes).string();
    }
    // Meant for files that must give a reading. ASSERT cannot be used in a function that returns a
    // value, so a failure is recorded and value_or supplies an empty reading. Tests of missing
    // files call tracker.read directly.
    CodexRolloutTracker::Reading read(const std::string& path) {
        auto reading = tracker.read(path);
        EXPECT_TRUE(reading.has_value());
        return reading.value_or(CodexRolloutTracker::Reading{});
    }
};

TEST_F(CodexRolloutTrackerTest, NewFileIsSettledByItsNewestMarkers) {
    struct Case {
        const char* name;
        std::string bytes;
        CodexTurnState expected;
    };
    // Files this small fit into the first window, so the search reaches their beginning and even
    // one without markers is resolved. In the last row the 50-byte fragment of the end of A has no
    // line feed, so A is still running.
    const Case cases[] = {
        {"started, then other lines",
         context("/old") + started("A", 100) + context("/a") + filler(200) + filler(300),
         codexTurn(Marker::started, true, 100, "A", "/a")},
        {"start of A, end of B", started("A", 100) + ended("task_complete", "B", 150),
         codexTurn(Marker::started, true, 100, "A")},
        {"start and end of A", started("A", 100) + filler(100) + ended("task_complete", "A", 200),
         codexTurn(Marker::completed, false, 200, "A")},
        {"end without id ends older starts",
         started("A", 100) + started("B", 120) + ended("turn_aborted", nullptr, 200),
         codexTurn(Marker::aborted, false, 200)},
        {"no markers", context("/a") + filler(100),
         codexTurn(std::nullopt, false, std::nullopt, std::nullopt, "/a")},
        {"unterminated last line is left for later",
         started("A", 100) + ended("task_complete", "A", 200).substr(0, 50),
         codexTurn(Marker::started, true, 100, "A")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reading = read(write(std::string(c.name) + ".jsonl", c.bytes));
        EXPECT_TRUE(reading.resolved);
        EXPECT_EQ(reading.turn, c.expected);
    }
}

TEST_F(CodexRolloutTrackerTest, KnownFileReadsOnlyAppendedLines) {
    const auto path = write("rollout.jsonl", started("A", 100));
    ASSERT_EQ(read(path).turn, codexTurn(Marker::started, true, 100, "A"));

    // The end of some other turn does not end A, but the file stays resolved.
    append(path, ended("task_complete", "B", 150) + context("/moved"));
    auto reading = read(path);
    EXPECT_TRUE(reading.resolved);
    EXPECT_EQ(reading.turn, codexTurn(Marker::started, true, 100, "A", "/moved"));

    // A half-written line is read only once its line feed arrives.
    const auto abort = ended("turn_aborted", nullptr, 300);
    append(path, abort.substr(0, 20));
    EXPECT_TRUE(read(path).turn.turnInProgress);
    append(path, abort.substr(20));
    reading = read(path);
    // The end without an id closes A and leaves the turn without an id, while the folder learned
    // two reads earlier is kept.
    EXPECT_EQ(reading.turn, codexTurn(Marker::aborted, false, 300, std::nullopt, "/moved"));
    // The signature has to describe the file as it stands after this read, because the next read
    // compares against it to see whether anything changed.
    EXPECT_EQ(reading.signature, FileSignature::of(path));

    append(path, started("C", 400));
    EXPECT_EQ(read(path).turn, codexTurn(Marker::started, true, 400, "C", "/moved"));
}

TEST_F(CodexRolloutTrackerTest, UnchangedSettledFileIsNotReadAgain) {
    const auto path = write("rollout.jsonl", started("A", 100));
    testing::setModificationTime(path, 1000);
    const auto signature = FileSignature::of(path);
    ASSERT_TRUE(read(path).resolved);
    // Other bytes of the same length under the same time: the signature is unchanged, so
    // the file is not read and the known turn stands.
    std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << started("B", 100);
    testing::setModificationTime(path, 1000);
    ASSERT_EQ(FileSignature::of(path), signature);
    // The file now says B, so A can only come from the stored entry.
    EXPECT_EQ(read(path).turn.turnID, "A");
}

TEST_F(CodexRolloutTrackerTest, UnopenableFileGivesAnUnresolvedEmptyTurn) {
    if (::geteuid() == 0) GTEST_SKIP() << "root opens any file";
    const auto path = write("rollout.jsonl", started("A", 100));
    ::chmod(path.c_str(), 0);
    // The file exists, so there is a reading, but an unresolved one. No entry is stored for it, so
    // a later read starts from nothing. A missing file, by contrast, gives no reading at all.
    const auto reading = read(path);
    EXPECT_FALSE(reading.resolved);
    EXPECT_EQ(reading.turn, CodexTurnState());
    EXPECT_FALSE(tracker.entries.contains(path));
    EXPECT_EQ(tracker.read(dir.path() / "missing.jsonl"), std::nullopt);
}

TEST_F(CodexRolloutTrackerTest, ChangedHistoryRebuildsTheEntry) {
    const std::string original = started("A", 100) + filler(500);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        CodexTurnState expected;
    };
    const Case cases[] = {
        {"rewritten before the offset",
         [&](const std::string& path) {
             std::string rewritten = original;
             // Ten bytes from the end lies within the run of x in the filler line. The length
             // stays the same and only bytes just before the known offset differ, so by size alone
             // the file would look as if it had merely grown.
             rewritten.replace(rewritten.size() - 10, 3, "yyy");
             std::ofstream(path, std::ios::binary | std::ios::trunc)
                 << rewritten << ended("task_complete", "A", 200);
         },
         codexTurn(Marker::completed, false, 200, "A")},
        {"shrunk",
         [&](const std::string& path) {
             // The file is now shorter than the known offset. It holds an end without a start, yet
             // it is resolved because the search reaches the beginning of the file.
             std::ofstream(path, std::ios::trunc) << ended("turn_aborted", "A", 250);
         },
         codexTurn(Marker::aborted, false, 250, "A")},
        {"replaced by another file",
         [&](const std::string& path) {
             // The replacement begins with the same bytes and is longer, so it differs from plain
             // growth only in being another file.
             const auto other = dir.write("replacement", original + started("D", 300));
             std::filesystem::rename(other, path);
         },
         codexTurn(Marker::started, true, 300, "D")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = write(std::string(c.name) + ".jsonl", original);
        ASSERT_TRUE(read(path).turn.turnInProgress);
        c.change(path);
        const auto reading = read(path);
        EXPECT_TRUE(reading.resolved);
        EXPECT_EQ(reading.turn, c.expected);
    }
}

// Filler lines appended to `bytes` until it is exactly `length` bytes long.
void fillTo(std::string& bytes, std::size_t length) {
    bytes += fillerBlock((length - bytes.size() - 1000) / 1000 * 1000);
    bytes += filler(length - bytes.size());
}

TEST_F(CodexRolloutTrackerTest, GrowthBeyondEightMiBRebuildsTheEntry) {
    for (const std::size_t extra : {0, 1}) {
        SCOPED_TRACE(extra);
        const auto path = write("grow" + std::to_string(extra) + ".jsonl", started("A", 100));
        ASSERT_TRUE(read(path).turn.turnInProgress);
        // Growth whose only marker lies at its start: read forward it costs no search budget;
        // rebuilt, the backward search has to cross it.
        std::string growth = ended("task_complete", "A", 200);
        // Growth of exactly 8 MiB is still read forward; one byte more causes a rebuild. The file
        // then has 8,388,730 bytes, which the free 65,536 and the budget of 8,388,608 cover
        // together, so it also resolves in a single read.
        fillTo(growth, 8'388'608 + extra);
        append(path, growth);
        const auto reading = read(path);
        EXPECT_TRUE(reading.resolved);
        EXPECT_EQ(reading.turn, codexTurn(Marker::completed, false, 200, "A"));
        if (extra == 0)
            EXPECT_EQ(tracker.budgetLeft, budget);
        else
            EXPECT_LT(tracker.budgetLeft, budget);
        // Either way the offset ends at the end of the file, from where the next appended line is
        // read.
        EXPECT_EQ(tracker.entries.at(path).offset, FileSignature::of(path)->size);
        tracker.endSample();
    }
}

TEST_F(CodexRolloutTrackerTest, BackwardSearchIsChargedToTheBudget) {
    // 3 MiB whose only marker lies near the start: the free 64 KiB window, then windows of
    // 1 MiB, 1 MiB and 983,040 bytes reach the start in one sample.
    std::string bytes = started("A", 100);
    fillTo(bytes, 3'145'728);
    ASSERT_EQ(bytes.size(), 3'145'728u);
    const auto path = write("big.jsonl", bytes);
    const auto reading = read(path);
    EXPECT_TRUE(reading.resolved);
    EXPECT_EQ(reading.turn, codexTurn(Marker::started, true, 100, "A"));
    // The charge is the file size without the free window: 3,145,728 - 65,536 = 3,080,192.
    EXPECT_EQ(tracker.budgetLeft, budget - 3'080'192);
    tracker.endSample();
    EXPECT_EQ(tracker.budgetLeft, budget);
}

TEST_F(CodexRolloutTrackerTest, BudgetIsSharedAcrossFilesAndSearchResumes) {
    const std::string body = fillerBlock(9'000'000);
    const auto first = write("first.jsonl", started("A", 100) + body);
    const auto second = write("second.jsonl", started("B", 200) + body);

    // Each file has 9,000,121 bytes. The free window and the whole budget cover 8,454,144 of them,
    // so the search stops 545,977 bytes before the beginning, where the start of A lies.
    EXPECT_FALSE(read(first).resolved); // eight 1 MiB windows spend the budget
    EXPECT_EQ(tracker.budgetLeft, 0u);
    EXPECT_FALSE(read(second).resolved); // only its free first window
    tracker.endSample();

    const auto firstAgain = read(first); // the rest of the first file
    EXPECT_TRUE(firstAgain.resolved);
    EXPECT_EQ(firstAgain.turn.turnID, "A");
    // Finishing the first file took about 0.55 MB of the new budget. The 7.84 MB left are less
    // than the 8.93 MB still to be searched here, so the second file needs a third sample.
    EXPECT_FALSE(read(second).resolved);
    tracker.endSample();
    const auto secondAgain = read(second);
    EXPECT_TRUE(secondAgain.resolved);
    EXPECT_EQ(secondAgain.turn.turnID, "B");
}

TEST_F(CodexRolloutTrackerTest, LinesSpanningWindowsAreJoinedAndOverlongOnesSkipped) {
    // A 2.5 MiB marker line crosses two window borders and is joined from the carry.
    std::string longStart = started("L", 100);
    // The note lengthens the line without changing what it says. With 100,000 bytes of filler
    // after it, the window borders at 1,114,112 and 2,162,688 bytes from the end of the file both
    // fall inside it.
    longStart.insert(longStart.find("\"started_at\""), "\"note\":\"" + std::string(2'500'000, 'n') + "\",");
    const auto joined = write("joined.jsonl", longStart + fillerBlock(100'000));
    EXPECT_EQ(read(joined).turn, codexTurn(Marker::started, true, 100, "L"));

    // A 7 MB line outgrows the 4 MiB carry and is skipped; the older start decides.
    std::string overlong = ended("task_complete", "A", 300);
    overlong.insert(overlong.find("\"completed_at\""), "\"note\":\"" + std::string(7'000'000, 'n') + "\",");
    const auto skipped =
        write("skipped.jsonl", started("A", 100) + filler(500) + overlong + fillerBlock(100'000));
    // A separate tracker is needed because the first file has already cost about 2.5 MB of this
    // sample's budget, and the rest would not reach the beginning of a 7.1 MB file.
    CodexRolloutTracker generous{100'000'000};
    const auto reading = generous.read(skipped);
    ASSERT_TRUE(reading.has_value());
    EXPECT_TRUE(reading->resolved);
    // A counts as running because its end was in the skipped line. The search goes on past that
    // line instead of giving up.
    EXPECT_EQ(reading->turn, codexTurn(Marker::started, true, 100, "A"));
}

TEST_F(CodexRolloutTrackerTest, FilesNotReadInASampleAreForgotten) {
    const auto kept = write("kept.jsonl", started("A", 100));
    const auto dropped = write("dropped.jsonl", started("B", 100));
    read(kept);
    read(dropped);
    tracker.endSample();
    // Only this file is read in the second sample, so closing the sample drops the entry of the
    // other one.
    read(kept);
    tracker.endSample();
    EXPECT_TRUE(tracker.entries.contains(kept));
    EXPECT_FALSE(tracker.entries.contains(dropped));

    std::filesystem::remove(kept);
    // A file that has vanished is forgotten by the read itself, without waiting for endSample.
    EXPECT_EQ(tracker.read(kept), std::nullopt);
    EXPECT_FALSE(tracker.entries.contains(kept));
    EXPECT_FALSE(tracker.used.contains(kept));
}

} // namespace
} // namespace velkaro
