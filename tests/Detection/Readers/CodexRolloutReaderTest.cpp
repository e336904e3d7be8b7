/*
 * Covers the steps of reading rollout files that need no memory between calls: which day folders
 * to search, which files in them count and in what order, which working folder the first line
 * names, and what a single line says about a turn. BackwardScan combines such line records: it is
 * fed from the newest line to the oldest and settles once it meets a start. Day folders depend on
 * the local date, so the listing tests set the time zone to UTC before they build their paths.
 */
#include "Detection/Readers/CodexRolloutReader.hpp"

#include "Detection/Readers/ReaderTestSupport.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using testing::codexTurn;

using testing::TempDir;
using Marker = CodexTurnState::Marker;
using MarkerRecord = CodexRolloutReader::MarkerRecord;
using ContextRecord = CodexRolloutReader::ContextRecord;

constexpr Date march7At1000 = 1'741'341'600; // 2025-03-07T10:00:00Z

TEST(CodexRolloutReader, DayFoldersTakeLocalDatesThenUTCDates) {
    struct Case {
        const char* zone;
        int days;
        Date now;
        std::vector<std::string> expected;
    };
    // Local dates come first, counted back from today, then UTC dates over the same span that are
    // not listed yet. Zone names use the POSIX sign, so UTC-2 lies east. In the first row
    // 1,741,300,200 is 22:30 UTC on 6 March: local dates 7 and 6, then UTC 6, already there, and
    // 5. Zero and negative counts still give one day.
    const Case cases[] = {
        // 00:30 on 7 March in a zone two hours east of UTC: the UTC date of now repeats a
        // local one; the UTC date 24 hours earlier does not.
        {"UTC-2", 2, 1'741'300'200, {"2025/03/07", "2025/03/06", "2025/03/05"}},
        {"UTC", 2, march7At1000, {"2025/03/07", "2025/03/06"}},
        {"UTC", 0, march7At1000, {"2025/03/07"}},
        {"UTC", -3, march7At1000, {"2025/03/07"}},
        // 23:00 on 6 March five hours west of UTC is already 7 March in UTC.
        {"UTC+5", 1, 1'741'320'000, {"2025/03/06", "2025/03/07"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.days));
        testing::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(CodexRolloutReader::dayFolders(c.days, c.now), c.expected);
    }
}

TEST(CodexRolloutReader, ListsRolloutFilesNewestFirst) {
    testing::ScopedTimeZone zone("UTC");
    TempDir home;
    const auto reader = CodexRolloutReader::forHome(home.path());
    const std::string uuid = "0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
    // The uuid at the end of this name is expected back in the result. Yesterday's file has none
    // in its name, so that field stays empty.
    const auto today =
        home.write(".codex/sessions/2025/03/07/rollout-2025-03-07T09-00-00-" + uuid + ".jsonl", "{}\n");
    const auto yesterday = home.write(".codex/sessions/2025/03/06/rollout-2025-03-06T09-00-00.jsonl", "{}\n");
    const auto old = home.write(".codex/sessions/2025/03/05/rollout-2025-03-05T09-00-00.jsonl", "{}\n");
    // This entry and the next two lie in a searched folder but must not be listed: a wrong prefix,
    // a wrong extension, and a directory whose name would fit.
    home.write(".codex/sessions/2025/03/07/other-" + uuid + ".jsonl", "{}\n");
    home.write(".codex/sessions/2025/03/07/rollout-" + uuid + ".json", "{}\n");
    std::filesystem::create_directories(home / ".codex/sessions/2025/03/07/rollout-folder.jsonl");
    testing::setModificationTime(today, march7At1000 - 60);
    testing::setModificationTime(yesterday, march7At1000 - 30); // written later than today's file
    // This is the newest of the three times, yet the file must not appear: the date of the folder
    // decides whether it falls within the two days, not its modification time.
    testing::setModificationTime(old, march7At1000);

    const auto files = reader.filesOfLastDays(2, march7At1000);
    // Stops the test on a wrong count, since the two index accesses below would run out of range.
    ASSERT_EQ(files.size(), 2u);
    // Modification time sets the order, not the date in the path, so yesterday's file comes before
    // today's. The 3 is the size of an empty object with its line feed.
    EXPECT_EQ(files[0], (CodexRolloutFile{yesterday, std::nullopt, march7At1000 - 30, 3}));
    EXPECT_EQ(files[1], (CodexRolloutFile{today, uuid, march7At1000 - 60, 3}));
}

TEST(CodexRolloutReader, EqualTimesKeepListingOrder) {
    testing::ScopedTimeZone zone("UTC");
    TempDir home;
    const auto folder = home / ".codex/sessions/2025/03/07";
    for (const char* name : {"rollout-a.jsonl", "rollout-b.jsonl", "rollout-c.jsonl"})
        testing::setModificationTime(home.write(".codex/sessions/2025/03/07/" + std::string(name), ""),
                                     march7At1000);
    // directory_iterator promises no particular order, so the expected one is read from the folder
    // itself and not written down as a, b, c. Files with equal times must keep it, which a stable
    // sort ensures.
    std::vector<std::filesystem::path> listed;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        listed.push_back(entry.path());

    std::vector<std::filesystem::path> found;
    // In UTC the local and the UTC date are the same, so one day means this one folder.
    for (const auto& file : CodexRolloutReader::forHome(home.path()).filesOfLastDays(1, march7At1000))
        found.push_back(file.url);
    EXPECT_EQ(found, listed);
}

TEST(CodexRolloutReader, SessionFolderComesFromTheFirstLine) {
    TempDir dir;
    const std::string meta =
        R"({"timestamp":"2025-03-07T10:00:00.000Z","type":"session_meta","payload":{"id":"s1","cwd":"/home/me/app"}})";
    // A first line of 70,000 bytes: the 64 KiB window holds no line feed, the 512 KiB one does.
    std::string padded = R"({"type":"session_meta","payload":{"cwd":"/home/me/long","instructions":")";
    // Taking off 3 for the closing quote and braces makes the line exactly 70,000 bytes. The line
    // feed added in its row is then byte 70,001, past 65,536 but well within 524,288.
    padded += std::string(70'000 - padded.size() - 3, 'x') + R"("}})";
    // More than 600,000 bytes come before the line feed, beyond even the larger window, so no
    // folder is found although the JSON is valid.
    std::string huge = R"({"type":"session_meta","payload":{"cwd":"/x","instructions":")" +
                       std::string(600'000, 'x') + "\"}}\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> expected;
    };
    // A line feed may be missing when the window already holds the whole file, as in the
    // 1,000-byte row padded with blanks. The first 40 bytes of meta have no line feed either, but
    // they are not complete JSON and give nothing.
    const Case cases[] = {
        {"usual", meta + "\n{\"type\":\"turn_context\"}\n", "/home/me/app"},
        {"long first line", padded + "\n", "/home/me/long"},
        {"whole file without a line feed", meta + std::string(1000 - meta.size(), ' '), "/home/me/app"},
        {"first line too long", huge, std::nullopt},
        {"not session_meta",
         R"({"type":"turn_context","payload":{"cwd":"/a"}})"
         "\n",
         std::nullopt},
        {"cwd not text",
         R"({"type":"session_meta","payload":{"cwd":7}})"
         "\n",
         std::nullopt},
        {"payload not object",
         R"({"type":"session_meta","payload":"/a"})"
         "\n",
         std::nullopt},
        {"empty", "", std::nullopt},
        {"truncated", meta.substr(0, 40), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodexRolloutReader::sessionCwd(dir.write("rollout.jsonl", c.bytes)), c.expected);
    }
    EXPECT_EQ(CodexRolloutReader::sessionCwd(dir / "missing.jsonl"), std::nullopt);
}

TEST(CodexRolloutReader, LinesBecomeRecords) {
    using Record = CodexRolloutReader::Record;
    struct Case {
        const char* name;
        std::string_view line;
        std::optional<Record> expected;
    };
    // A marker takes its time from its own started_at or completed_at and falls back on the
    // timestamp of the line: the first row gives 10:00:00, not 10:00:05. Seconds, milliseconds and
    // ISO text are all understood. A turn_id that is not text is dropped without losing the
    // marker, and a context without a folder is still a record. Marker words inside a message
    // text, or under another outer type, must not produce one.
    const Case cases[] = {
        {"started",
         R"({"timestamp":"2025-03-07T10:00:05Z","type":"event_msg","payload":{"type":"task_started","turn_id":"t1","started_at":1741341600}})",
         MarkerRecord{Marker::started, "t1", march7At1000}},
        {"completed at",
         R"({"type":"event_msg","payload":{"type":"task_complete","turn_id":"t1","completed_at":"2025-03-07T10:00:00Z"}})",
         MarkerRecord{Marker::completed, "t1", march7At1000}},
        {"completed falls back on the line time",
         R"({"timestamp":"2025-03-07T10:00:00.000Z","type":"event_msg","payload":{"type":"task_complete","last_agent_message":"done"}})",
         MarkerRecord{Marker::completed, std::nullopt, march7At1000}},
        {"aborted without any time",
         R"({"type":"event_msg","payload":{"type":"turn_aborted","turn_id":5,"reason":"interrupted"}})",
         MarkerRecord{Marker::aborted, std::nullopt, std::nullopt}},
        {"started_at unreadable, timestamp used",
         R"({"timestamp":1741341600000,"type":"event_msg","payload":{"type":"task_started","started_at":"soon"}})",
         MarkerRecord{Marker::started, std::nullopt, march7At1000}},
        {"context", R"({"type":"turn_context","payload":{"cwd":"/home/me/app","model":"m"}})",
         ContextRecord{"/home/me/app"}},
        {"context without folder", R"({"type":"turn_context","payload":{"model":"m"}})", ContextRecord{}},
        {"other event", R"({"type":"event_msg","payload":{"type":"agent_message","message":"hi"}})",
         std::nullopt},
        {"needle only in text",
         R"({"type":"response_item","payload":{"type":"message","text":"event_msg task_started"}})",
         std::nullopt},
        {"no needle", R"({"type":"response_item","payload":{"type":"task_started"}})", std::nullopt},
        {"payload not object", R"({"type":"event_msg","payload":"task_started"})", std::nullopt},
        {"not json", "event_msg {", std::nullopt},
        {"marker case matters", R"({"type":"event_msg","payload":{"type":"Task_Started"}})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodexRolloutReader::record(c.line), c.expected);
    }
}

TEST(CodexRolloutReader, BackwardScanSettlesOnTheNewestStart) {
    // A null id leaves turn_id out of the line, for the cases where a start and an end cannot be
    // matched by id.
    auto start = [](const char* id, int at) {
        return std::string(R"({"type":"event_msg","payload":{"type":"task_started")") +
               (id ? std::string(R"(,"turn_id":")") + id + "\"" : "") + R"(,"started_at":)" +
               std::to_string(at) + "}}";
    };
    auto end = [](const char* kind, const char* id, int at) {
        return std::string(R"({"type":"event_msg","payload":{"type":")") + kind + "\"" +
               (id ? std::string(R"(,"turn_id":")") + id + "\"" : "") + R"(,"completed_at":)" +
               std::to_string(at) + "}}";
    };
    struct Case {
        const char* name;
        std::vector<std::string> newestFirst;
        CodexTurnState expected;
        bool settled;
    };
    // Ends met on the way back are remembered until a start decides. An end of A at 200 before the
    // start of A at 100 gives completed at 200, and an end without an id closes A just the same.
    // If only B has ended, A is still running, but a start without an id counts as closed by the
    // end of B. With no start at all the end is reported while settled stays false, as older lines
    // could still change the answer. Of two contexts the newer folder is kept.
    const Case cases[] = {
        {"started",
         {R"({"type":"response_item"})", start("A", 100)},
         codexTurn(Marker::started, true, 100, "A"),
         true},
        {"completed",
         {end("task_complete", "A", 200), start("A", 100)},
         codexTurn(Marker::completed, false, 200, "A"),
         true},
        {"other turn's end is newer",
         {end("task_complete", "B", 200), start("A", 100)},
         codexTurn(Marker::started, true, 100, "A"),
         true},
        {"end without id ends every start",
         {end("turn_aborted", nullptr, 200), start("A", 100)},
         codexTurn(Marker::aborted, false, 200),
         true},
        {"start without id after an end of another",
         {end("task_complete", "B", 200), start(nullptr, 100)},
         codexTurn(Marker::completed, false, 200, "B"),
         true},
        {"only ends", {end("task_complete", "B", 200)}, codexTurn(Marker::completed, false, 200, "B"), false},
        {"context before markers",
         {R"({"type":"turn_context","payload":{"cwd":"/new"}})",
          R"({"type":"turn_context","payload":{"cwd":"/old"}})", start("A", 100)},
         codexTurn(Marker::started, true, 100, "A", "/new"),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CodexRolloutReader::BackwardScan scan;
        // The scan relies on this order. Fed from the oldest line onwards, it would settle on the
        // first start in the file and ignore everything after it.
        for (const auto& line : c.newestFirst)
            scan.take(line);
        EXPECT_EQ(scan.turn, c.expected);
        EXPECT_EQ(scan.settled, c.settled);
    }
    CodexRolloutReader::BackwardScan scan;
    scan.take(start("A", 100));
    scan.take(end("task_complete", "Z", 50)); // older lines after settling are ignored
    EXPECT_EQ(scan.turn, codexTurn(Marker::started, true, 100, "A"));
}

} // namespace
} // namespace velkaro
