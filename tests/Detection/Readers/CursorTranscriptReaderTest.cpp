/*
 * Follows transcript text on its way to a turn state. Single lines are classified first, then the
 * last line that classifies is picked from a window of text, then from the tail of a real file.
 * Other tests cover the listing of transcripts under a home folder and the names taken from their
 * paths. The tracker tests add memory between reads: the start of an open turn survives from one
 * read to the next, until an end line clears it or endSample drops a file that was not read.
 */
#include "Detection/Readers/CursorTranscriptReader.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace velkaro {
namespace {

using testing::TempDir;
using Line = CursorTurnState::Line;
using Status = CursorTurnState::Status;

constexpr std::string_view userLine =
    R"({"role":"user","message":{"content":[{"type":"text","text":"add a test"}]}})";
constexpr std::string_view assistantLine =
    R"({"role":"assistant","message":{"content":[{"type":"text","text":"Added."}]}})";
constexpr std::string_view endedLine = R"({"type":"turn_ended","status":"success"})";
constexpr Date now = 1'741'348'800; // 2025-03-07T12:00:00Z

// Every part gets its newline, so a test that needs an unfinished last line must add that piece
// after the call.
std::string lines(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const auto part : parts)
        (text += part) += '\n';
    return text;
}

TEST(CursorTranscriptReader, LinesAreClassified) {
    struct Case {
        std::string_view line;
        std::optional<Line> expected;
    };
    // The type is decided before the role: a turn_ended line that also has the role "user" is
    // still an end. A status that is missing, unknown or not a string becomes other, so the end
    // itself is not lost. Roles must be strings and match case exactly. An array at the top level
    // or text that is not JSON gives nothing instead of an error.
    const Case cases[] = {
        {R"({"type":"turn_ended","status":"error"})", Line::turnEnded(Status::error)},
        {R"({"type":"turn_ended","status":"aborted"})", Line::turnEnded(Status::aborted)},
        {R"({"type":"turn_ended"})", Line::turnEnded(Status::other)},
        {R"({"type":"turn_ended","status":"cancelled"})", Line::turnEnded(Status::other)},
        {R"({"type":"turn_ended","status":1})", Line::turnEnded(Status::other)},
        {R"({"type":"turn_ended","role":"user","status":"success"})", Line::turnEnded(Status::success)},
        {userLine, Line::user()},
        {assistantLine, Line::assistant()},
        {R"({"role":"system"})", std::nullopt},
        {R"({"role":"User"})", std::nullopt},
        {R"({"role":["user"]})", std::nullopt},
        {R"(["role","user"])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CursorTranscriptReader::kind(c.line), c.expected);
    }
}

TEST(CursorTranscriptReader, TailWindowsSkipTheCutFirstPiece) {
    struct Case {
        const char* name;
        std::string window;
        // Tells whether the window begins at the file's first byte. If it does not, its first
        // piece may be the rest of a cut line and is skipped, even when it happens to parse. The
        // two "first piece" cases use the same text and differ only in this flag.
        bool fromStart;
        std::optional<Line> expected;
    };
    // The search goes backwards past what does not classify. A half-written assistant line
    // therefore leaves the user line before it as the answer, and an end line is found behind a
    // tool line and garbage.
    const Case cases[] = {
        {"last complete line", lines({userLine, assistantLine}), true, Line::assistant()},
        {"half-written last line", lines({userLine}) + R"({"role":"assis)", true, Line::user()},
        {"unknown lines are passed over", lines({endedLine, R"({"role":"tool"})", "garbage"}), true,
         Line::turnEnded(Status::success)},
        {"first piece of a mid-file window", std::string(assistantLine) + "\n" + R"({"role":"tool"})", false,
         std::nullopt},
        {"first piece at the file start", std::string(assistantLine) + "\n" + R"({"role":"tool"})", true,
         Line::assistant()},
        {"nothing", "\n\n", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CursorTranscriptReader::parseTail(c.window, c.fromStart).last, c.expected);
    }
}

TEST(CursorTranscriptReader, FileTailGrowsItsWindowOnlyWhileNothingClassifies) {
    TempDir dir;
    // 100 KiB of unclassifiable lines after a user line: the 64 KiB window finds nothing,
    // the 1 MiB window does.
    std::string text = lines({userLine});
    const std::string noise = lines(
        {R"({"role":"tool","content":"................................................................"})"});
    // The only line that classifies stays at offset 0 while noise piles up behind it, so the text
    // length is also the distance the search must reach back.
    while (text.size() < 100 * 1024)
        text += noise;
    // About 102,400 bytes: more than the 65,536 of the first window, less than the 1,048,576 of
    // the next.
    EXPECT_EQ(CursorTranscriptReader::parseTail(dir.write("long.jsonl", text)).last, Line::user());
    // A line further back than the last 8 MiB is never reached.
    while (text.size() < 8'400'000)
        text += noise;
    // The text is now at least 8,400,000 bytes, just over the 8,388,608 of 8 MiB, so the user line
    // lies outside the largest window.
    EXPECT_EQ(CursorTranscriptReader::parseTail(dir.write("longer.jsonl", text)).last, std::nullopt);
    // A file of noise only, an empty file and a missing one all give an empty turn, so callers
    // can't tell them apart by it.
    EXPECT_EQ(CursorTranscriptReader::parseTail(dir.write("small.jsonl", noise)).last, std::nullopt);
    EXPECT_EQ(CursorTranscriptReader::parseTail(dir.write("empty.jsonl", "")).last, std::nullopt);
    EXPECT_EQ(CursorTranscriptReader::parseTail(dir / "missing.jsonl").last, std::nullopt);
}

TEST(CursorTranscriptReader, SessionIDsAndLabels) {
    // The extension is optional and letter case is kept as written.
    EXPECT_EQ(CursorTranscriptReader::sessionID("0A1B2C3D-4e5f-6789-abcd-ef0123456789.jsonl"),
              "0A1B2C3D-4e5f-6789-abcd-ef0123456789");
    EXPECT_EQ(CursorTranscriptReader::sessionID("0a1b2c3d-4e5f-6789-abcd-ef0123456789"),
              "0a1b2c3d-4e5f-6789-abcd-ef0123456789");
    EXPECT_EQ(CursorTranscriptReader::sessionID("chat.jsonl"), std::nullopt);
    // Still 36 characters with four hyphens, but one of them has moved to the end, so length and
    // hyphen count alone are not enough.
    EXPECT_EQ(CursorTranscriptReader::sessionID("0a1b2c3d4e5f-6789-abcd-ef0123456789-.jsonl"), std::nullopt);
    // The last character, "g", is not a hex digit.
    EXPECT_EQ(CursorTranscriptReader::sessionID("0a1b2c3d-4e5f-6789-abcd-ef012345678g.jsonl"), std::nullopt);

    EXPECT_EQ(CursorTranscriptReader::label("Users-me-code-app"), "app");
    // Trailing hyphens are passed over, so the label is the last part that is not empty.
    EXPECT_EQ(CursorTranscriptReader::label("home-me-app--"), "app");
    EXPECT_EQ(CursorTranscriptReader::label("solo"), "solo");
    // Would otherwise yield "window"; this slug is an exception without a label.
    EXPECT_EQ(CursorTranscriptReader::label("empty-window"), std::nullopt);
    EXPECT_EQ(CursorTranscriptReader::label("---"), std::nullopt);
    EXPECT_EQ(CursorTranscriptReader::label(""), std::nullopt);
}

TEST(CursorTranscriptReader, ListsRecentTranscriptsOfEveryProject) {
    TempDir home;
    const auto reader = CursorTranscriptReader::forHome(home.path());
    const std::string uuid = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
    // The time is set after the write, because writing stamps the file with the current time.
    auto put = [&](const std::string& relative, Date modified) {
        const auto path = home.write(".cursor/projects/" + relative, lines({userLine}));
        testing::setModificationTime(path, modified);
        return path;
    };
    const auto direct = put("Users-me-app/agent-transcripts/" + uuid + ".jsonl", now - 10);
    const auto nested = put("Users-me-web/agent-transcripts/chat/chat.jsonl", now - 5);
    // The age limit is inclusive: with a limit of 100, a file exactly 100 s old is listed and one
    // 101 s old is not.
    const auto exactlyOld = put("Users-me-web/agent-transcripts/old.jsonl", now - 100);
    // A modification time ahead of now is accepted and sorts first.
    const auto future = put("Users-me-web/agent-transcripts/future.jsonl", now + 50);
    put("Users-me-web/agent-transcripts/stale.jsonl", now - 101);
    // This and the next three entries must be skipped: a hidden project folder, a hidden file,
    // another extension, and a folder whose name looks like a transcript.
    put(".hidden/agent-transcripts/x.jsonl", now);
    put("Users-me-web/agent-transcripts/.draft.jsonl", now);
    put("Users-me-web/agent-transcripts/notes.txt", now);
    std::filesystem::create_directories(home /
                                        ".cursor/projects/Users-me-web/agent-transcripts/folder.jsonl");
    // A project without a transcripts folder must not disturb the listing of the others.
    std::filesystem::create_directories(home / ".cursor/projects/no-transcripts");

    const auto files = reader.recentFiles(100, now);
    std::vector<std::filesystem::path> urls;
    for (const auto& file : files)
        urls.push_back(file.url);
    EXPECT_EQ(urls, (std::vector<std::filesystem::path>{future, nested, direct, exactlyOld}));
    EXPECT_EQ(files[2],
              (CursorTranscriptFile{direct, uuid, "Users-me-app", now - 10, lines({userLine}).size()}));
    // A file name that is not a UUID costs only the session id; the transcript is still listed.
    EXPECT_EQ(files[1].sessionID, std::nullopt);
    EXPECT_EQ(files[1].projectSlug, "Users-me-web");

    EXPECT_TRUE(CursorTranscriptReader::forHome(home / "nowhere").recentFiles(100, now).empty());
}

void append(const std::filesystem::path& path, std::string_view bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // the caller sets the time or reads the file.
    std::ofstream(path, std::ios::app) << bytes;
}

TEST(CursorTranscriptTracker, RemembersWhenTheOpenTurnBegan) {
    TempDir dir;
    CursorTranscriptTracker tracker;
    const auto path = dir.write("t.jsonl", lines({userLine}));
    testing::setModificationTime(path, 1000);

    auto reading = tracker.read(path.string());
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->turn.last, Line::user());
    // A user line opens a turn, so the file's modification time is taken as its start.
    EXPECT_EQ(reading->turnSince, 1000.0);
    EXPECT_EQ(tracker.read(path.string()), reading); // unchanged: the same reading

    append(path, lines({assistantLine}));
    testing::setModificationTime(path, 1010);
    reading = tracker.read(path.string());
    EXPECT_EQ(reading->turn.last, Line::assistant());
    // An assistant line doesn't say when its turn began; 1000 can only come from the earlier read,
    // as the file's time is now 1010.
    EXPECT_EQ(reading->turnSince, 1000.0); // the turn goes on

    append(path, lines({endedLine}));
    testing::setModificationTime(path, 1020);
    reading = tracker.read(path.string());
    EXPECT_EQ(reading->turn.last, Line::turnEnded(Status::success));
    EXPECT_EQ(reading->turnSince, std::nullopt);

    append(path, lines({userLine}));
    testing::setModificationTime(path, 1030);
    // The end line cleared the old start, so the new user line is dated 1030 and not 1000.
    EXPECT_EQ(tracker.read(path.string())->turnSince, 1030.0); // a new turn

    // First seen on an assistant line: the start is unknown.
    const auto other = dir.write("u.jsonl", lines({userLine, assistantLine}));
    EXPECT_EQ(tracker.read(other.string())->turnSince, std::nullopt);
}

TEST(CursorTranscriptTracker, ForgetsFilesNotReadInASample) {
    TempDir dir;
    CursorTranscriptTracker tracker;
    const auto path = dir.write("t.jsonl", lines({userLine}));
    testing::setModificationTime(path, 1000);
    ASSERT_TRUE(tracker.read(path.string()));
    // Closes the sample in which the file was read, so its entry is kept; the next call finds no
    // read since and drops it.
    tracker.endSample();
    tracker.endSample(); // not read in this sample
    EXPECT_TRUE(tracker.entries.empty());

    append(path, lines({assistantLine}));
    testing::setModificationTime(path, 1010);
    EXPECT_EQ(tracker.read(path.string())->turnSince, std::nullopt); // the old start is gone

    std::filesystem::remove(path);
    // A file that can't be found gives no reading and leaves no entry behind.
    EXPECT_EQ(tracker.read(path.string()), std::nullopt);
    EXPECT_TRUE(tracker.entries.empty());
}

} // namespace
} // namespace velkaro
