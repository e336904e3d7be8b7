/*
 * Checks ProcessCensus on hand-built rows and byte buffers, so the expected results do not depend
 * on what runs on the machine. The tree tests turn a flat list of rows into an index from parent
 * pid to children, then walk it from a root row. The delta tests compare current rows with an
 * earlier snapshot keyed by ProcessIdentity. The argument tests pack a count and strings into one
 * buffer and parse it back. The tests share the small builder functions but no state.
 */
#include "Detection/ProcessCensus.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace velkaro {
namespace {

// Rows built with the default start differ in identity only by pid; pass another start to model a
// pid that was used again.
ProcessInfoRow process(std::int32_t pid, std::int32_t ppid, double start = 100) {
    ProcessInfoRow row;
    row.pid = pid;
    row.ppid = ppid;
    row.startTime = start;
    return row;
}

// Keeps order and repeats, so comparing the result also checks the walk order and that no row is
// listed twice.
std::vector<std::int32_t> pids(const std::vector<ProcessInfoRow>& rows) {
    std::vector<std::int32_t> result;
    for (const auto& row : rows)
        result.push_back(row.pid);
    return result;
}

TEST(ProcessCensus, ChildrenIndexGroupsByParentInOrderAndDropsSelfParents) {
    const std::vector<ProcessInfoRow> rows{process(10, 1), process(11, 10), process(12, 10), process(13, 13)};
    const auto index = ProcessCensus::childrenIndex(rows);
    EXPECT_EQ(pids(index.at(10)), (std::vector<std::int32_t>{11, 12}));
    EXPECT_EQ(pids(index.at(1)), (std::vector<std::int32_t>{10}));
    EXPECT_FALSE(index.contains(13));
}

TEST(ProcessCensus, SubtreeWalksDepthFirstAndHonoursStops) {
    // 1 ─┬─ 2 ── 4
    //    └─ 3 ── 5 ── 6
    const std::vector<ProcessInfoRow> rows{process(1, 0), process(2, 1), process(3, 1),
                                           process(4, 2), process(5, 3), process(6, 5)};
    const auto index = ProcessCensus::childrenIndex(rows);
    EXPECT_EQ(pids(ProcessCensus::subtree(rows[0], index, {})),
              (std::vector<std::int32_t>{1, 2, 4, 3, 5, 6}));
    // A stopped child takes its descendants with it; a stopped root still leads.
    EXPECT_EQ(pids(ProcessCensus::subtree(rows[0], index, {5})), (std::vector<std::int32_t>{1, 2, 4, 3}));
    EXPECT_EQ(pids(ProcessCensus::subtree(rows[0], index, {1, 2})), (std::vector<std::int32_t>{1, 3, 5, 6}));
}

TEST(ProcessCensus, SubtreeEndsOnParentLoops) {
    struct Case {
        const char* name;
        std::vector<ProcessInfoRow> rows;
        std::vector<std::int32_t> expected;
    };
    const std::vector<Case> cases{
        // 7 lists itself as its parent below the root.
        {"self parent", {process(1, 0), process(2, 1), process(7, 7)}, {1, 2}},
        // 1 → 2 → 3 → 1: the walk from 1 meets 1 again.
        {"loop", {process(1, 3), process(2, 1), process(3, 2)}, {1, 2, 3}},
        // Two rows with the same pid under one parent are listed once.
        {"repeated pid", {process(1, 0), process(2, 1), process(2, 1)}, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto index = ProcessCensus::childrenIndex(c.rows);
        // The first row of each case is the root, so the order of rows matters. In the loop case a
        // walk that forgot which pids it had met would not end.
        EXPECT_EQ(pids(ProcessCensus::subtree(c.rows[0], index, {})), c.expected);
    }
}

TEST(ProcessCensus, DeltaAddsIncreasesOnlyAndCountsNewRows) {
    ProcessInfoRow before = process(10, 1);
    before.cpuTime = 5;
    before.logicalWriteBytes = 1000;
    before.energyNanojoules = 50;
    // Copying keeps pid and start time, so this row matches its earlier self and only the
    // differences count: 7.5 - 5 = 2.5 s and 80 - 50 = 30 nJ.
    ProcessInfoRow now = before;
    now.cpuTime = 7.5;
    now.logicalWriteBytes = 400; // went down: counts 0, never wraps
    now.energyNanojoules = 80;
    ProcessInfoRow fresh = process(11, 10);
    fresh.cpuTime = 1.25;
    fresh.logicalWriteBytes = 300;
    // Same pid, another start: a new process, not a continuation of the old 11.
    ProcessInfoRow reused = process(12, 10, /*start=*/200);
    // Less than the old 40 on purpose: matched by pid alone, this row would add 0 and the CPU sum
    // would be 3.75 instead of 4.25.
    reused.cpuTime = 0.5;
    ProcessInfoRow oldTwelve = process(12, 10, /*start=*/150);
    oldTwelve.cpuTime = 40;

    const std::unordered_map<ProcessIdentity, ProcessInfoRow> previous{
        {ProcessIdentity::of(before), before}, {ProcessIdentity::of(oldTwelve), oldTwelve}};
    const auto delta = ProcessCensus::delta({now, fresh, reused}, previous);
    EXPECT_DOUBLE_EQ(delta.cpuSeconds, 2.5 + 1.25 + 0.5);
    EXPECT_EQ(delta.logicalWriteBytes, 0u + 300u);
    EXPECT_EQ(delta.energyNanojoules, 30u);
    // No row here sets these counters, and the sum must then stay absent instead of becoming 0.
    EXPECT_EQ(delta.instructions, std::nullopt);
    EXPECT_EQ(delta.wakeups, std::nullopt);
    EXPECT_EQ(delta.newProcesses, 2);
}

TEST(ProcessCensus, DeltaOfLessCpuAddsNothingAndOfNothingIsEmpty) {
    ProcessInfoRow before = process(10, 1);
    before.cpuTime = 9;
    ProcessInfoRow now = before;
    now.cpuTime = 3;
    // 3 - 9 would be negative, so it counts as 0; the row is in the snapshot, so it is not new
    // either.
    const auto delta = ProcessCensus::delta({now}, {{ProcessIdentity::of(before), before}});
    EXPECT_EQ(delta.cpuSeconds, 0);
    EXPECT_EQ(delta.newProcesses, 0);
    EXPECT_EQ(ProcessCensus::delta({}, {}), ProcessDelta{});
}

// The count goes first as four bytes in the machine's own byte order, with the body right behind
// it; the count need not agree with the strings in the body.
std::vector<std::byte> procargs(std::int32_t count, std::string_view body) {
    std::vector<std::byte> bytes(4 + body.size());
    std::memcpy(bytes.data(), &count, 4);
    std::memcpy(bytes.data() + 4, body.data(), body.size());
    return bytes;
}

TEST(ProcessCensus, ParseArguments) {
    using namespace std::string_view_literals;
    struct Case {
        const char* name;
        std::vector<std::byte> bytes;
        std::optional<ProcessCensus::ParsedArguments> expected;
    };
    // The sv suffix keeps the NULs inside a literal; without it the view would end at the first
    // one. It also leaves out the literal's own closing NUL, which is how "las" ends unterminated.
    // Do not start an argument with a digit from 0 to 7 right after \0, as the escape would
    // swallow it.
    const std::vector<Case> cases{
        {"path, padding, arguments, environment",
         procargs(2, "/bin/tool\0\0\0\0tool\0--flag\0HOME=/root\0"sv),
         ProcessCensus::ParsedArguments{"/bin/tool", {"tool", "--flag"}}},
        {"count beyond the strings present", procargs(5, "/bin/tool\0tool\0a\0"sv),
         ProcessCensus::ParsedArguments{"/bin/tool", {"tool", "a"}}},
        {"last string without its NUL", procargs(2, "/bin/tool\0tool\0las"sv),
         ProcessCensus::ParsedArguments{"/bin/tool", {"tool", "las"}}},
        {"empty argument kept", procargs(3, "/x\0x\0\0y\0"sv),
         ProcessCensus::ParsedArguments{"/x", {"x", "", "y"}}},
        {"invalid UTF-8 repaired", procargs(1, "/bin/\xff\0a\xc3\0"sv),
         ProcessCensus::ParsedArguments{"/bin/\xEF\xBF\xBD", {"a\xEF\xBF\xBD"}}},
        {"zero count", procargs(0, "/bin/tool\0tool\0"sv), ProcessCensus::ParsedArguments{"/bin/tool", {}}},
        {"negative count", procargs(-1, "/bin/tool\0tool\0"sv), std::nullopt},
        {"only the count", procargs(1, ""), std::nullopt},
        {"shorter than a count", std::vector<std::byte>(3), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProcessCensus::parseArguments(c.bytes), c.expected);
    }
}

} // namespace
} // namespace velkaro
