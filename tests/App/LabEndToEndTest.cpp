// The lab as a person uses it: a recording beside an agent process, a mark from a second
// shell, Ctrl-C, and the score of the file, all with the built executable and real processes.
#include "Detection/Lab/LabFormat.hpp"
#include "Spawn.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace velkaro {
namespace {

using testing::Spawned;
using testing::TempDir;
using testing::velkaroExecutable;
using testing::waitForOutput;

// Splits text at its line breaks. A final break adds no empty line, while an unfinished last line
// counts: "a\nb" and "a\nb\n" both give two lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    for (std::size_t start = 0; start < text.size();) {
        // Without another break find returns npos, and the minimum turns that into the end of the
        // text. The start then moves past the size and the loop ends.
        const auto end = std::min(text.find('\n', start), text.size());
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

TEST(LabEndToEnd, RecordMarkStopAndScore) {
    TempDir data;
    TempDir home;
    // All the commands share this environment. The mark and the score find the recording through
    // the same data folder, and the person's own folders stay untouched.
    const std::vector<std::pair<std::string, std::string>> environment{
        {"XDG_DATA_HOME", data.path().string()}, {"HOME", home.path().string()}, {"TZ", "UTC"}};
    const std::string velkaro = velkaroExecutable().string();

    // The program is sleep, but its argument zero is "claude", which is what makes the recorder
    // take it for an agent. It outlives the steps below unless they take over 120 s.
    Spawned agent("/bin/sleep", {"claude", "120"});
    ASSERT_TRUE(agent.started());
    // The blank at the end keeps a process ID such as 41 from matching 412.
    const std::string agentTag = "claude:" + std::to_string(agent.pid()) + " ";

    Spawned recorder(velkaroExecutable(), {velkaro, "--lab-record", "end to end"}, environment);
    ASSERT_TRUE(recorder.started());
    // Waits for a sample that shows the agent. Marking or stopping earlier could leave a recording
    // without it, and the score would have nothing to report.
    ASSERT_TRUE(waitForOutput(
        recorder, [&](const std::string& out) { return out.find(agentTag) != std::string::npos; }))
        << recorder.out() << recorder.err();
    const auto shown = lines(recorder.out());
    ASSERT_TRUE(shown.at(0).starts_with("Recording to ")) << shown.at(0);
    const std::filesystem::path file = shown.at(0).substr(std::string_view("Recording to ").size());
    EXPECT_EQ(file.parent_path(), data / "com.velkaro.app/lab");
    // The blanks of the label are dropped from the file's name, while the header further down
    // keeps "end to end" as it was typed.
    EXPECT_TRUE(file.filename().string().ends_with("-endtoend.jsonl")) << file;

    Spawned mark(velkaroExecutable(), {velkaro, "--lab-mark", "claude", "working", "sleeping", "hard"},
                 environment);
    EXPECT_EQ(mark.wait(), 0) << mark.err();
    EXPECT_EQ(mark.out(), "Marked claude as working in " + file.string() + "\n");

    // One more sample after the mark, then Ctrl-C.
    const std::size_t samplesBefore = lines(recorder.out()).size();
    // The count covers all lines printed so far, so one line more means a sample taken after the
    // mark, which gives the mark something to be scored against.
    ASSERT_TRUE(
        waitForOutput(recorder, [&](const std::string& out) { return lines(out).size() > samplesBefore; }));
    recorder.signal(SIGINT);
    ASSERT_EQ(recorder.wait(), 0) << recorder.err();
    const auto all = lines(recorder.out());
    EXPECT_EQ(all.back(), file.string());
    const auto stopped =
        std::ranges::find_if(all, [](const std::string& line) { return line.starts_with("Stopped after "); });
    // Must stop the test when the line is missing, because the next lines read what follows it and
    // count up to it.
    ASSERT_NE(stopped, all.end()) << recorder.out();
    EXPECT_TRUE((stopped + 1)->starts_with("Sample cost: min ")) << *(stopped + 1);
    // A clock time such as 08:54:20.000 has 12 characters, so " hold=" must begin at index 12 in
    // each line between the first and "Stopped after".
    for (auto line = all.begin() + 1; line != stopped; ++line)
        EXPECT_TRUE(line->find(" hold=") == 12) << *line; // HH:mm:ss.SSS hold=...

    // The file holds a header, the samples and the mark, and is no longer running.
    const auto recording = LabFormat::recording(testing::readFile(file));
    ASSERT_TRUE(recording.has_value());
    ASSERT_TRUE(recording->header.has_value());
    EXPECT_EQ(recording->header->label, "end to end");
    EXPECT_EQ(recording->header->mode, "agentWorking");
    // The first line names the file and the samples follow up to "Stopped after". With that line
    // at index 5, four samples were printed, and the file must hold as many.
    EXPECT_EQ(recording->samples.size(), static_cast<std::size_t>(stopped - all.begin() - 1));
    ASSERT_EQ(recording->marks.size(), 1u);
    EXPECT_EQ(recording->marks[0].note, "sleeping hard");
    // The same command that worked above must now be refused, although the file is still in the
    // folder.
    Spawned late(velkaroExecutable(), {velkaro, "--lab-mark", "claude", "idle"}, environment);
    EXPECT_EQ(late.wait(), 1);
    EXPECT_EQ(late.err(), "No recording is running. Start one with --lab-record.\n");

    Spawned score(velkaroExecutable(), {velkaro, "--lab-score", file.string()}, environment);
    EXPECT_EQ(score.wait(), 0) << score.err();
    const std::string report = score.out();
    EXPECT_TRUE(report.starts_with("Lab score: end to end (Version ")) << report;
    EXPECT_NE(report.find("  Claude Code [claude:" + std::to_string(agent.pid()) + "]: working "),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\nclaude: wrongly held "), std::string::npos) << report;
    EXPECT_NE(report.find(" working: "), std::string::npos) << report;
    // Replaying the stored samples has to reach the same hold decisions as the live run did.
    EXPECT_NE(report.find("\nThe replay differs from the live decision in 0 of "), std::string::npos)
        << report;
}

// The label of a recording is its first operand, "recording" without one; SIGTERM ends a
// recording as Ctrl-C does, also before its first sample.
TEST(LabEndToEnd, LabelsAndTheStopSignals) {
    struct Case {
        std::vector<std::string> operands;
        int signal;
        std::string label;
        std::string fileEnd;
    };
    // Between them the cases cover both signals, a missing label and a second operand, which must
    // not become part of the label.
    const Case cases[] = {
        {{}, SIGTERM, "recording", "-recording.jsonl"},
        {{"first run", "second"}, SIGINT, "first run", "-firstrun.jsonl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir data;
        const std::string velkaro = velkaroExecutable().string();
        std::vector<std::string> arguments{velkaro, "--lab-record"};
        arguments.insert(arguments.end(), c.operands.begin(), c.operands.end());
        Spawned recorder(velkaroExecutable(), arguments, {{"XDG_DATA_HOME", data.path().string()}});
        ASSERT_TRUE(recorder.started());
        // Waits just for the first line, which names the file, so the signal may arrive before any
        // sample has been taken.
        ASSERT_TRUE(waitForOutput(recorder, [](const std::string& out) {
            return out.find('\n') != out.npos;
        })) << recorder.err();
        recorder.signal(c.signal);
        ASSERT_EQ(recorder.wait(), 0) << recorder.err();
        EXPECT_EQ(recorder.err(), "");

        const auto shown = lines(recorder.out());
        // Even without a sample there are three lines: the file at the start, "Stopped after" and
        // the file again. This has to hold before the first and last are compared.
        ASSERT_GE(shown.size(), 3u) << recorder.out();
        const std::string file = shown.front().substr(std::string_view("Recording to ").size());
        EXPECT_TRUE(file.ends_with(c.fileEnd)) << file;
        EXPECT_EQ(shown.back(), file);
        EXPECT_TRUE(std::ranges::any_of(shown, [](const std::string& line) {
            return line.starts_with("Stopped after ");
        })) << recorder.out();
        const auto recording = LabFormat::recording(testing::readFile(file));
        ASSERT_TRUE(recording.has_value());
        // The header must be in the file however early the signal came.
        ASSERT_TRUE(recording->header.has_value());
        EXPECT_EQ(recording->header->label, c.label);
    }
}

// A recording that cannot start ends the command with the reason and status 1, and
// writes nothing.
TEST(LabEndToEnd, RecordingThatCannotStart) {
    TempDir data;
    // A plain file takes the place of the lab folder, so the folder cannot be created or used.
    const auto blocker = data.write("com.velkaro.app/lab", "not a folder");
    const std::string velkaro = velkaroExecutable().string();
    Spawned recorder(velkaroExecutable(), {velkaro, "--lab-record", "desk"},
                     {{"XDG_DATA_HOME", data.path().string()}});
    ASSERT_TRUE(recorder.started());
    EXPECT_EQ(recorder.wait(), 1);
    EXPECT_EQ(recorder.out(), "");
    EXPECT_EQ(recorder.err(), blocker.string() + ": Not a directory\n");
    // The failed start must neither replace nor change what was in its way.
    EXPECT_EQ(testing::readFile(blocker), "not a folder");
}

} // namespace
} // namespace velkaro
