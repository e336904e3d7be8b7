// The built executable's answers to arguments it cannot run, as a shell sees them.
#include "Spawn.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>

namespace velkaro {
namespace {

using testing::Spawned;
using testing::TempDir;

// Each case runs the built executable in a process of its own and compares its exit status, error
// output and standard output exactly, so rewording a message in the program means changing the
// table here too.
TEST(CommandLine, UsageAndUnknownArguments) {
    TempDir data; // an empty support folder: no recording runs there
    const auto missing = (data / "missing.jsonl").string();
    const auto broken =
        data.write("broken.jsonl", "{\"frame\":{\"at\":1}}\n{\"frame\":\n{\"frame\":{\"at\":2}}\n");

    // Three cases share this text: no agent, no state, and "Idle", which is refused because state
    // names are matched with their case.
    const std::string markUsage = "Usage: --lab-mark <agent> <working|waiting|idle|gone> [note]\n";
    struct Case {
        std::vector<std::string> arguments; // after the executable path
        std::string err;
    };
    // A message names the argument that was refused, not simply the first one: "-NSFoo bar" is
    // passed over and -x is named, and "--smoke-test 10" is passed over for "--lab-". A count of 0
    // for --display-probe is answered like a missing one.
    const Case cases[] = {
        {{"--help"}, "Unknown argument --help. The app starts without arguments.\n"},
        {{"-NSFoo", "bar", "-x"}, "Unknown argument -x. The app starts without arguments.\n"},
        {{"--smoke-test", "5"}, "Unknown argument --smoke-test. The app starts without arguments.\n"},
        {{"--display-probe"}, "Unknown argument --display-probe. The app starts without arguments.\n"},
        {{"--display-probe", "0"}, "Unknown argument --display-probe. The app starts without arguments.\n"},
        {{"--lab-mark"}, markUsage},
        {{"--lab-mark", "claude"}, markUsage},
        {{"--lab-mark", "claude", "Idle"}, markUsage},
        {{"--lab-mark", "claude", "idle"}, "No recording is running. Start one with --lab-record.\n"},
        {{"--lab-score"}, "Usage: --lab-score <file>\n"},
        {{"--lab-score", missing}, missing + ": No such file or directory\n"},
        {{"--lab-score", broken.string()}, "Line 2 of the recording cannot be read.\n"},
        {{"--lab-notices"}, "Usage: --lab-notices <file>\n"},
        {{"--lab-notices", broken.string()}, "Line 2 of the recording cannot be read.\n"},
        {{"--lab-recordx"}, "Unknown lab command --lab-recordx.\n"},
        {{"--smoke-test", "10", "--lab-"}, "Unknown lab command --lab-.\n"},
    };
    for (const auto& c : cases) {
        std::string shown = "Velkaro";
        for (const auto& argument : c.arguments)
            shown += " " + argument;
        SCOPED_TRACE(shown);
        // The argument list carries the program's own path first, as argv[0], so the case's
        // arguments start at index 1.
        std::vector<std::string> arguments{testing::velkaroExecutable().string()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        Spawned run(testing::velkaroExecutable(), arguments, {{"XDG_DATA_HOME", data.path().string()}});
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.wait(), 1);
        EXPECT_EQ(run.err(), c.err);
        // The complaint goes to the error output alone, so a shell that pipes the output receives
        // nothing.
        EXPECT_EQ(run.out(), "");
    }
}

TEST(CommandLine, DisplayProbeOnThisMachine) {
    TempDir home;
    const std::string velkaro = testing::velkaroExecutable().string();
    // Taken before the process starts, so its start-up time can only lengthen the measured span
    // and never break the lower bound below. A steady clock ignores changes to the wall time.
    const auto start = std::chrono::steady_clock::now();
    Spawned run(testing::velkaroExecutable(), {velkaro, "--display-probe", "3"},
                {{"XDG_DATA_HOME", (home / "data").string()}, {"XDG_CONFIG_HOME", (home / "config").string()}});
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.wait(), 0) << run.err(); // it ends by itself
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 2.9); // after the seconds it was given, which no load shortens

    std::vector<std::string> lines;
    std::istringstream out(run.out());
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    // An assertion that stops the test, because lines[0] and lines[1] are read next.
    ASSERT_GE(lines.size(), 2u) << run.out();
    EXPECT_EQ(lines[0], "time\tlidAngle\tlidEstimate\twouldSet\tlidClosed\tsleepDisabled\tpower\tdisplays\t"
                        "brightnessLogind\tbrightnessSysfs\tbacklightMicroAmps\tkeyboardBrightness\t"
                        "keyboardLevel\tkeyboardSuppressed\tidleSeconds\tevent");
    if (lines[1] != "# this computer has no lid angle sensor") return; // a machine with a lid sensor
    // Samples, however few a busy machine lets it take, but never more than one a second
    // (a busy machine only makes them fewer), each with no angle.
    EXPECT_GE(lines.size(), 3u) << run.out();
    // The heading and the sensor notice take two lines, which leaves four for samples: a 3 second
    // run at one a second can sample at 0, 1, 2 and 3.
    EXPECT_LE(lines.size(), 6u) << run.out();
    for (std::size_t i = 2; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        std::istringstream columns(lines[i]);
        std::string time, angle, estimate, wouldSet;
        std::getline(columns, time, '\t');
        std::getline(columns, angle, '\t');
        std::getline(columns, estimate, '\t');
        std::getline(columns, wouldSet, '\t');
        EXPECT_EQ(time.size(), 12u); // HH:mm:ss.SSS
        // One dash from each of the three columns; a number in any of them would change the joined
        // text.
        EXPECT_EQ(angle + estimate + wouldSet, "---");
        // The heading has 16 columns and so 15 tabs. Comparing with it, not with a fixed number,
        // keeps this check valid when a column is added.
        EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'),
                  std::count(lines[0].begin(), lines[0].end(), '\t'))
            << "a value under every heading";
    }
    // Nothing saved.
    EXPECT_FALSE(std::filesystem::exists(home / "config"));
}

// Settings with one entry nested a million deep: the program still starts and reads them.
TEST(CommandLine, DisplayProbeStartsOverADeeplyNestedSettingsFile) {
    TempDir home;
    std::string deep;
    for (int i = 0; i < 1'000'000; ++i)
        deep += "[";
    // As many closing brackets as opening ones, so the file is well-formed JSON and only its depth
    // is unusual. A parser that recursed once per level could run out of stack here.
    deep += std::string(1'000'000, ']');
    const std::string settings = R"({"Display.debugTrace": {"type": "Bool", "value": false}, "Shortcuts": )" + deep + "}";
    // The folder matches the XDG_CONFIG_HOME given to the process below, which is how it comes to
    // read this file.
    home.write("config/com.velkaro.app.json", settings);
    const std::string velkaro = testing::velkaroExecutable().string();
    Spawned run(testing::velkaroExecutable(), {velkaro, "--display-probe", "1"},
                {{"XDG_DATA_HOME", (home / "data").string()}, {"XDG_CONFIG_HOME", (home / "config").string()}});
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.wait(), 0) << run.err();
    EXPECT_TRUE(run.out().starts_with("time\t")) << run.out();
    EXPECT_EQ(home.read("config/com.velkaro.app.json"), settings) << "reading changes nothing";
}

// Replays a stored recording and pins only the two ends of the listing: the count with the start
// of the first notice at 5.0 s, and the whole last line at 179.6 s. What lies between may change
// without failing the test.
TEST(CommandLine, NoticesOfARecording) {
    TempDir data;
    const std::string recording = std::string(VELKARO_LAB_FIXTURES) + "/2026-12-14T10-24-58Z-desk.jsonl";
    const std::string velkaro = testing::velkaroExecutable().string();
    Spawned run(testing::velkaroExecutable(), {velkaro, "--lab-notices", recording},
                {{"XDG_DATA_HOME", data.path().string()}});
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.wait(), 0) << run.err();
    EXPECT_EQ(run.err(), "");
    EXPECT_TRUE(run.out().starts_with("Agent notifications in the replay: 2 fired\n    5.0 s  pid 8  new, "))
        << run.out();
    EXPECT_TRUE(run.out().ends_with("  179.6 s  pid 8  turn idle, verdict working -> gone\n")) << run.out();
}

} // namespace
} // namespace velkaro
