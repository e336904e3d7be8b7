/*
 * Checks how transcript readings and stop times are folded into one summary, and how that summary
 * turns into a working report, an idle report or none. Two tests build their items by hand, so
 * each rule is tried with plain numbers such as 1000 or 2010. The last starts from files on disk:
 * the reader lists them, one tracker reads each, and the pairs of file and reading go to
 * CursorSummary::make together with the process start and the stops. The same items are then
 * summarised again with a stop added, which alone turns working into idle.
 */
#include "Detection/Readers/CursorSummary.hpp"

#include "Detection/Hooks/HookStateFile.hpp"
#include "Detection/Readers/CursorTranscriptReader.hpp"
#include "Detection/Readers/ReaderTestSupport.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using Line = CursorTurnState::Line;
using Status = CursorTurnState::Status;

// Transcripts last written before this time are left out, so the cases place their writes around
// 1000.
constexpr Date started = 1000;
constexpr Date now = 5000;
const std::string chatA = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
const std::string chatB = "1a1b2c3d-4e5f-6789-abcd-ef0123456789";

// The write time goes into both the file entry and the reading's signature, so the two agree.
// Without a session the path falls back to "x" but the session id itself stays empty, which is
// what keeps such an item from matching a stop.
CursorSummary::Item item(std::optional<Line> last, Date written, std::optional<Date> since = std::nullopt,
                         std::optional<std::string> session = std::nullopt,
                         std::string slug = "Users-me-app") {
    CursorSummary::Item result;
    result.file = {"/t/" + session.value_or("x") + ".jsonl", session, std::move(slug), written, 10};
    result.reading = {CursorTurnState{last}, since, FileSignature{written, 10, 1}};
    return result;
}

// The key comes from HookStateFile::sessionKey, while the summary's own ends map is expected to
// use the plain session id.
std::map<std::string, Date> stopOf(const std::string& session, Date at) {
    return {{HookStateFile::sessionKey(session), at}};
}

StateReport working(std::optional<Date> since) {
    return testing::stateReport(ReportedState::working, since, now, StateReport::Source::cursorTranscript,
                                "in a turn");
}
// turnEnded stays false even for turns that have ended; only the failed flag tells an error end
// from other idle reports.
StateReport idle(std::optional<Date> since, bool failed = false) {
    return testing::stateReport(ReportedState::idle, since, now, StateReport::Source::cursorTranscript,
                                std::nullopt,
                                /*turnEnded=*/false, failed);
}

TEST(CursorSummary, ReportsFromTheCountedTranscripts) {
    struct Case {
        const char* name;
        std::vector<CursorSummary::Item> items;
        std::map<std::string, Date> stops;
        // Empty means no report at all, which is different from an idle one.
        std::optional<StateReport> expected;
    };
    // The stop cases share a stop at 2000 and fix its limits. A write at 2015, 15 s later, still
    // belongs to the stopped turn and gives idle, but one at 2016 keeps the turn open. A turn that
    // began at 2005 is newer than the stop, so it is working even though its write at 2010 lies
    // within the 15 s. An unclassified transcript beside an ended one gives no report, since
    // nothing shows that all turns are over; beside an open one the answer is working anyway.
    const Case cases[] = {
        {"nothing", {}, {}, std::nullopt},
        {"written before the process started",
         {item(Line::user(), started - 1, started - 1)},
         {},
         std::nullopt},
        {"user line with a start", {item(Line::user(), 2000, 2000)}, {}, working(2000)},
        {"open turn without a start", {item(Line::assistant(), 2000)}, {}, working(std::nullopt)},
        {"earliest of two starts",
         {item(Line::user(), 3000, 3000), item(Line::assistant(), 2500, 1500)},
         {},
         working(1500)},
        {"ended in error", {item(Line::turnEnded(Status::error), 2000)}, {}, idle(2000, true)},
        {"newest end decides the status",
         {item(Line::turnEnded(Status::success), 3000), item(Line::turnEnded(Status::error), 2000)},
         {},
         idle(3000)},
        {"ended by its stop", {item(Line::user(), 2010, 1900, chatA)}, stopOf(chatA, 2000), idle(2000)},
        {"written 16 s after the stop",
         {item(Line::user(), 2016, 1900, chatA)},
         stopOf(chatA, 2000),
         working(1900)},
        {"written 15 s after the stop",
         {item(Line::user(), 2015, 1900, chatA)},
         stopOf(chatA, 2000),
         idle(2000)},
        {"turn began after the stop",
         {item(Line::user(), 2010, 2005, chatA)},
         stopOf(chatA, 2000),
         working(2005)},
        {"stop of another chat", {item(Line::user(), 2010, 1900, chatA)}, stopOf(chatB, 2000), working(1900)},
        {"no session id, no stop", {item(Line::user(), 2010, 1900)}, {{"none", 2000}}, working(1900)},
        {"unknown beside ended",
         {item(std::nullopt, 3000), item(Line::turnEnded(Status::success), 2000)},
         {},
         std::nullopt},
        {"unknown beside open",
         {item(std::nullopt, 3000), item(Line::user(), 2000, 2000)},
         {},
         working(2000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CursorSummary::make(c.items, started, c.stops).report(now), c.expected);
    }
}

TEST(CursorSummary, KeepsEndsWritesAndTheProjectToShow) {
    // Four items with four fates: the first ended by its own last line at 4000, the second is
    // open, the third is ended by the stop at 2000 because its write at 2010 is within 15 s, and
    // the fourth, written at 995, predates the process and is not counted.
    const auto summary = CursorSummary::make(
        {
            item(Line::turnEnded(Status::success), 4000, std::nullopt, chatB, "Users-me-web"),
            item(Line::assistant(), 3000, 2500, std::nullopt, "Users-me-app"),
            item(Line::user(), 2010, 1900, chatA, "Users-me-api"),
            item(Line::user(), started - 5, started - 5, std::nullopt, "Users-me-old"),
        },
        started, stopOf(chatA, 2000));
    EXPECT_EQ(summary.counted, 3);
    EXPECT_EQ(summary.inTurn, 1);
    EXPECT_EQ(summary.newestWrite, 4000.0);
    EXPECT_EQ(summary.newestEnd, 4000.0);
    EXPECT_EQ(summary.newestEndStatus, Status::success);
    // An end line is dated by the file's write time and a stop by its own time, so chatA gets 2000
    // and not 2010. The open transcript adds no entry.
    EXPECT_EQ(summary.ends, (std::map<std::string, Date>{{chatA, 2000}, {chatB, 4000}}));
    // Being open outranks being newer: the web project was written at 4000, this one at 3000.
    EXPECT_EQ(summary.projectSlug, "Users-me-app"); // the first open transcript's project

    const auto allEnded = CursorSummary::make({item(Line::user(), 2010, 1900, chatA, "Users-me-api")},
                                              started, stopOf(chatA, 2000));
    // A stop carries only a time, so there is no status to take over.
    EXPECT_EQ(allEnded.newestEndStatus, std::nullopt); // ended by a stop
    EXPECT_EQ(allEnded.projectSlug, "Users-me-api");
    // No items must give the same value as a default-built summary.
    EXPECT_EQ(CursorSummary::make({}, started, {}), CursorSummary{});
}

using testing::FixtureHomeTest;
using testing::fixtureNow;
using testing::setModificationTime;

TEST_F(FixtureHomeTest, CursorTranscriptsAndSummary) {
    const auto projects = at(".cursor/projects");
    const auto open = projects / "home-me-app/agent-transcripts/3f2504e0-4f89-11d3-9a0c-0305e82c3301.jsonl";
    const auto ended = projects / "home-me-web/agent-transcripts/7c9e6679-7425-40de-944b-e07fc1f90ae7/"
                                  "7c9e6679-7425-40de-944b-e07fc1f90ae7.jsonl";
    const auto failed =
        projects / "empty-window/agent-transcripts/9b2d7c1a-0e3f-4a5b-8c6d-7e8f9a0b1c2d.jsonl";
    // Explicit times make the outcome repeatable: they decide the listing order, the start of the
    // open turn and the time of each end.
    setModificationTime(open, fixtureNow - 60);
    setModificationTime(ended, fixtureNow - 600);
    setModificationTime(failed, fixtureNow - 30);

    // The 86'400 s age limit is one day, so all three files qualify. The listing is newest first,
    // and the indexes used below rely on that order.
    const auto files = CursorTranscriptReader::forHome(home).recentFiles(86'400, fixtureNow);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].url, failed);
    EXPECT_EQ(files[1].url, open);
    EXPECT_EQ(files[2].url, ended);

    CursorTranscriptTracker tracker;
    std::vector<CursorSummary::Item> items;
    // One tracker reads every file before endSample closes the sample. The result of read is
    // dereferenced unchecked, which holds here because the files were just listed.
    for (const auto& file : files)
        items.push_back({file, *tracker.read(file.url.string())});
    tracker.endSample();
    // The tracker had not seen this file before, so the turn start is the file's modification
    // time.
    EXPECT_EQ(items[1].reading.turnSince, fixtureNow - 60);

    // The process start lies 1000 s back and the oldest write 600 s, so nothing is dropped. The
    // open chat decides the report although the failed one was written later.
    const auto working = CursorSummary::make(items, fixtureNow - 1000, {});
    EXPECT_EQ(working.report(fixtureNow),
              testing::stateReport(ReportedState::working, fixtureNow - 60, fixtureNow,
                                   StateReport::Source::cursorTranscript, "in a turn"));
    EXPECT_EQ(CursorTranscriptReader::label(*working.projectSlug), "app");

    // The open chat's stop hook fired after its prompt: every turn has ended, the newest
    // end (the empty window's) failed.
    const std::map<std::string, Date> stops{
        {HookStateFile::sessionKey("3f2504e0-4f89-11d3-9a0c-0305e82c3301"), fixtureNow - 50}};
    // The stop came 10 s after the open chat's last write, so it ends that turn. The ends are now
    // 30, 50 and 600 s back, and the one at 30 s brings the failed flag.
    const auto idle = CursorSummary::make(items, fixtureNow - 1000, stops);
    EXPECT_EQ(idle.report(fixtureNow),
              testing::stateReport(ReportedState::idle, fixtureNow - 30, fixtureNow,
                                   StateReport::Source::cursorTranscript, std::nullopt, /*turnEnded=*/false,
                                   /*failed=*/true));
    EXPECT_EQ(idle.ends.at("3f2504e0-4f89-11d3-9a0c-0305e82c3301"), fixtureNow - 50);
    // With no turn open, the project comes from the transcript that is listed first and also has
    // the newest end.
    EXPECT_EQ(idle.projectSlug, "empty-window");
    EXPECT_EQ(CursorTranscriptReader::label(*idle.projectSlug), std::nullopt);
}

} // namespace
} // namespace velkaro
