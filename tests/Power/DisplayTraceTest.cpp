/*
 * Checks the tab-separated text of a display trace, its limit of 2000 rows, its file names and the
 * recorder that stores traces in a folder. The plain tests build a trace row by row and read the
 * result back. The recorder tests share a temporary folder and in-memory defaults: the key is
 * switched on, isRecording() is called before a row is added through trace(), and finish() leads
 * to the file. Rows and file names rest on one fixed start time, so the expected strings can be
 * spelled out.
 */
#include "Power/DisplayTrace.hpp"

#include "Platform/Defaults.hpp"
#include "Support/ScopedTimeZone.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace velkaro {
namespace {

constexpr Date t0 = 1'760'000'000.25; // 2025-10-09 08:53:20.250 UTC

TEST(DisplayTrace, TextOfRows) {
    DisplayTrace trace;
    ASSERT_TRUE(trace.add({.time = t0, .raw = 30.4, .estimate = 31.25, .target = 0.4f, .written = 0.4f}));
    ASSERT_TRUE(trace.add({.time = t0 + 0.5, .read = 0.45f}));
    // The target of 0.1 is not written, so the read of 0.405 is compared with the 0.4 written in
    // the first row: 0.005 apart is no fight, while the 0.05 of the second row is one. 12.0625
    // lies exactly between two roundings and prints as 12.062.
    ASSERT_TRUE(
        trace.add({.time = t0 + 1.25, .raw = 12, .estimate = 12.0625, .target = 0.1f, .read = 0.405f}));
    EXPECT_EQ(trace.text(), "seconds\trawAngle\tangle\ttarget\twritten\tread\tfight\n"
                            "0.0000\t30\t31.250\t0.4000\t0.4000\t-\t0\n"
                            "0.5000\t-\t-\t-\t-\t0.4500\t1\n"
                            "1.2500\t12\t12.062\t0.1000\t-\t0.4050\t0\n");
    EXPECT_EQ(trace.start, t0);
    EXPECT_EQ(trace.ours, 0.4f);

    DisplayTrace unwritten;
    ASSERT_TRUE(unwritten.add({.time = t0, .read = 0.9f}));
    EXPECT_TRUE(unwritten.lines.back().ends_with("\t0")) << "no brightness of ours to fight over";
}

TEST(DisplayTrace, RefusesRowsBeyondTwoThousand) {
    DisplayTrace trace;
    for (int n = 0; n < 2000; ++n)
        ASSERT_TRUE(trace.add({.time = t0 + n, .written = 0.5f}));
    // A refused row must leave the trace equal to this copy, so its 0.1 must not replace the 0.5
    // written before.
    const auto full = trace;
    EXPECT_FALSE(trace.add({.time = t0 + 2000, .written = 0.1f}));
    EXPECT_EQ(trace, full);
}

TEST(DisplayTrace, FileNamesInLocalTime) {
    struct Case {
        const char* zone;
        Date start;
        const char* expected;
    };
    // POSIX zone strings count hours west of UTC, so XST-5:30 lies 5:30 east and 08:53 becomes
    // 14:23. A start at 20.9995 s gives 999 ms: the fraction is cut, since rounding would give
    // 1000.
    const Case cases[] = {
        {"UTC0", t0, "display-trace-20251009-085320-250.tsv"},
        {"XST-5:30", t0, "display-trace-20251009-142320-250.tsv"},
        {"UTC0", t0 + 0.7495, "display-trace-20251009-085320-999.tsv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        testing::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(DisplayTrace::fileName(c.start), c.expected);
    }
}

class DisplayTraceRecorderTest : public ::testing::Test {
  protected:
    // The order of these members matters: folder is built from temp, and recorder from defaults
    // and folder.
    testing::TempDir temp;
    MemoryDefaults defaults;
    std::filesystem::path folder = temp / "data/com.velkaro.app";
    DisplayTraceRecorder recorder{defaults, folder};

    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            result.push_back(entry.path().filename().string());
        }
        // A directory iterator gives its entries in no set order.
        std::sort(result.begin(), result.end());
        return result;
    }
};

TEST_F(DisplayTraceRecorderTest, RecordsOnlyWhileTheKeyIsOn) {
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.trace(), nullptr);

    defaults.setBool("Display.debugTrace", true);
    ASSERT_TRUE(recorder.isRecording());
    EXPECT_EQ(*recorder.trace(), DisplayTrace{});
    recorder.finish(); // no rows: no file, not even the folder
    EXPECT_FALSE(std::filesystem::exists(folder));

    ASSERT_TRUE(recorder.isRecording());
    recorder.trace()->add({.time = t0, .raw = 20});
    defaults.setBool("Display.debugTrace", false);
    ASSERT_TRUE(recorder.isRecording()) << "a running trace goes on until it is finished";
    recorder.finish();
    EXPECT_FALSE(recorder.isRecording());

    testing::ScopedTimeZone zone("UTC0");
    EXPECT_EQ(names(), std::vector<std::string>{DisplayTrace::fileName(t0)});
    EXPECT_EQ(temp.read("data/com.velkaro.app/" + DisplayTrace::fileName(t0)),
              "seconds\trawAngle\tangle\ttarget\twritten\tread\tfight\n0.0000\t20\t-\t-\t-\t-\t0\n");
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(DisplayTraceRecorderTest, KeepsTheFiveNewestTraceFiles) {
    testing::ScopedTimeZone zone("UTC0");
    const std::vector<std::string> others = {"display-trace-notes.txt", "other.tsv", "readme"};
    for (const auto& name : others)
        temp.write("data/com.velkaro.app/" + name, "keep");
    // The files are written from the newest date to the oldest, so the write order runs against
    // the dates in the names. With day 0 added there are seven traces, and days 5 and 6 must go.
    for (int day = 1; day <= 6; ++day)
        temp.write("data/com.velkaro.app/" + DisplayTrace::fileName(t0 - day * 86400), "old");

    defaults.setBool("Display.debugTrace", true);
    ASSERT_TRUE(recorder.isRecording());
    // A row without any value still counts as a row, so finish() writes a file.
    recorder.trace()->add({.time = t0});
    recorder.finish();

    std::vector<std::string> expected = others;
    for (int day = 0; day <= 4; ++day)
        expected.push_back(DisplayTrace::fileName(t0 - day * 86400));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
}

} // namespace
} // namespace velkaro
