/*
 * Checks the lab's command line inside the test process: first the functions that build its texts
 * from plain values or from a folder standing in for the root, then whole commands. Whole commands
 * go through the local dispatch, which puts an executable path in front of the arguments and lends
 * the command a Console with its own streams and lab folder. The result is an exit status, or
 * nothing when the arguments hold no lab command. A mark needs a LabRecorder started on the same
 * lab folder first, since that folder is all the two share.
 */
#include "App/LabCommand.hpp"

#include "Detection/Lab/LabRecorder.hpp"
#include "Support/ScopedTimeZone.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace velkaro {
namespace {

using testing::ScopedTimeZone;
using testing::TempDir;

// A lab context over temporary streams and a lab folder of its own.
class Console {
  public:
    Console() : out_(std::tmpfile()), err_(std::tmpfile()) {}
    ~Console() {
        // Closing a tmpfile stream also deletes its file, so nothing stays behind.
        std::fclose(out_);
        std::fclose(err_);
    }
    // A copy would close the same two streams a second time.
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    [[nodiscard]] LabCommand::Context context() const {
        // The context borrows the streams, so it must not be used after the Console is gone.
        return {.out = out_, .err = err_, .labFolder = dir_ / "lab"};
    }
    [[nodiscard]] std::filesystem::path labFolder() const { return dir_ / "lab"; }
    [[nodiscard]] std::string out() const { return read(out_); }
    [[nodiscard]] std::string err() const { return read(err_); }

  private:
    static std::string read(std::FILE* stream) {
        // Going back to the start returns all the output so far, not just what is new. Reading to
        // the end then leaves the position there, so the next command's output is appended and
        // does not overwrite the earlier text.
        std::rewind(stream);
        std::string text;
        // The character stays an int until it has been compared, because a byte of 0xff cast to
        // char could look like EOF.
        for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream))
            text.push_back(static_cast<char>(c));
        return text;
    }

    TempDir dir_;
    std::FILE* out_;
    std::FILE* err_;
};

std::optional<int> dispatch(const Console& console, std::vector<std::string> arguments) {
    // The command expects a full argument list, whose first entry is the executable's path.
    arguments.insert(arguments.begin(), "/opt/agent-zumbrel/bin/Velkaro");
    return LabCommand::dispatch(arguments, console.context());
}

AgentReading reading(std::string id, std::int32_t pid, ReportedState state, VerdictReason why) {
    AgentReading r;
    r.agentID = std::move(id);
    r.identity = {pid, 1};
    r.verdict = {state, AgentVerdict::Confidence::reported, why};
    return r;
}

TEST(LabCommand, StatusLines) {
    const ScopedTimeZone utc{"UTC"}; // clock times in UTC
    EvidenceFrame frame;
    frame.at = 1'760'000'000.0426; // 08:53:20.043 UTC
    HoldDecision decision;
    // The cost comes in seconds and is shown in milliseconds with two decimals: 0.0012345 s is
    // 1.2345 ms, printed as 1.23ms.
    EXPECT_EQ(LabCommand::statusLine(frame, decision, 0.0012345), "08:53:20.043 hold=no 1.23ms | no agents");

    decision.hold = true;
    // One agent for each ending of the line: two with a cause, shown after "holds:", and one
    // without, which gets no such ending. The 4 given to noActivity shows up after the reason's
    // name.
    decision.perAgent = {
        AgentHold{reading("claude", 412, ReportedState::working, VerdictReason::reportsBusy()),
                  HoldCause::working},
        AgentHold{reading("codex", 77, ReportedState::waitingForUser, VerdictReason::asksPermission()),
                  HoldCause::waitingForUser},
        AgentHold{reading("gemini", 9, ReportedState::idle, VerdictReason::noActivity(4)), std::nullopt},
    };
    // 59.9996 s after 08:53:20 is 08:54:19.9996. Rounded to milliseconds it must carry into the
    // seconds and give 08:54:20.000, not a fourth digit or 19.1000.
    frame.at = 1'760'000'059.9996; // rounds up into the next second
    EXPECT_EQ(LabCommand::statusLine(frame, decision, 0.02),
              "08:54:20.000 hold=yes 20.00ms | claude:412 working (reportsBusy) holds:working"
              " | codex:77 waiting (asksPermission) holds:waiting | gemini:9 idle (noActivity:4)");
}

TEST(LabCommand, Summary) {
    TempDir dir;
    const auto file = dir.write("rec.jsonl", std::string(600, 'x'));

    // The costs are in milliseconds and unsorted on purpose. Sorted they are 1, 2, 3, 5, and the
    // median of an even count is the upper of the two middle values: 3.00, not 2.50.
    const std::string text = LabCommand::summary(file, {5, 1, 3, 2}, 60);
    EXPECT_TRUE(text.starts_with("Stopped after 60.0 s and 4 samples.\n"
                                 "Sample cost: min 1.00 ms, median 3.00 ms, max 5.00 ms.\n"
                                 "Process CPU: "))
        << text;
    // The CPU share differs from run to run, so only the text on both sides of it is compared. 600
    // bytes in 60 s make 600 bytes per minute.
    EXPECT_TRUE(text.ends_with("% of one core.\nFile: 600 bytes, 600 bytes per minute.\n" + file.string()))
        << text;

    // Stopped before the first sample and at once: no cost, CPU or file lines.
    EXPECT_EQ(LabCommand::summary(dir / "missing.jsonl", {}, 0),
              "Stopped after 0.0 s and 0 samples.\n" + (dir / "missing.jsonl").string());
    // With time on the clock the file line appears even for a missing file, which counts as 0
    // bytes. At 0 s it is left out, as a rate per minute would have to divide by zero.
    EXPECT_TRUE(LabCommand::summary(dir / "missing.jsonl", {}, 2)
                    .ends_with("File: 0 bytes, 0 bytes per minute.\n" + (dir / "missing.jsonl").string()));
}

TEST(LabCommand, HardwareModel) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string model;
    };
    // The maker goes in front of the product unless the product already names it. The device tree
    // counts when there is no usable product, and a blank one is not usable. The length 32 in the
    // Raspberry Pi case keeps the 30 characters and two zero bytes, none of which may reach the
    // model.
    const Case cases[] = {
        {"DMI with its maker",
         {{"sys/class/dmi/id/sys_vendor", "LENOVO\n"}, {"sys/class/dmi/id/product_name", "21CBCTO1WW\n"}},
         "LENOVO 21CBCTO1WW"},
        {"product that names its maker",
         {{"sys/class/dmi/id/sys_vendor", "Framework\n"},
          {"sys/class/dmi/id/product_name", "Framework Laptop 13\n"}},
         "Framework Laptop 13"},
        {"product alone", {{"sys/class/dmi/id/product_name", "XPS 13 9310\n"}}, "XPS 13 9310"},
        {"device tree",
         {{"proc/device-tree/model", std::string("Raspberry Pi 4 Model B Rev 1.4\0", 32)}},
         "Raspberry Pi 4 Model B Rev 1.4"},
        {"blank product falls to the device tree",
         {{"sys/class/dmi/id/product_name", " \n"}, {"proc/device-tree/model", "Pine64 PinePhone"}},
         "Pine64 PinePhone"},
        {"nothing", {}, "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh root, so files of an earlier case cannot answer for a later one.
        TempDir root;
        for (const auto& [path, bytes] : c.files)
            root.write(path, bytes);
        EXPECT_EQ(LabCommand::hardwareModel(root.path()), c.model);
    }
}

TEST(LabCommand, OperatingSystemVersion) {
    struct Case {
        std::string text;
        std::optional<std::string> name;
    };
    // The value may stand bare, in single or in double quotes, and an escaped quote inside is
    // unescaped. An empty value counts as no name, just as a missing key does.
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME=Arch\n", "Arch"},
        {"PRETTY_NAME='Fedora Linux 40'\n", "Fedora Linux 40"},
        {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
        {"PRETTY_NAME=\"\"\n", std::nullopt},
        {"NAME=x\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LabCommand::prettyName(c.text), c.name);
    }
    // Only usr/lib has the file here, so the lookup must get there without one in etc.
    TempDir root;
    root.write("usr/lib/os-release", "PRETTY_NAME=\"From usr/lib\"\n");
    EXPECT_EQ(LabCommand::operatingSystemVersion(root.path()), "From usr/lib");
    TempDir bare;
    // With no os-release at all the text is made from the running system, so just its beginning
    // can be known.
    EXPECT_TRUE(LabCommand::operatingSystemVersion(bare.path()).starts_with("Linux "));
}

TEST(LabCommand, MarksReachTheRunningRecording) {
    Console console;
    EXPECT_EQ(dispatch(console, {"--lab-mark", "claude", "idle"}), 1);
    EXPECT_EQ(console.err(), "No recording is running. Start one with --lab-record.\n");

    // The recorder works on the Console's own lab folder. That is how the marks below find the
    // recording.
    LabRecorder recorder(console.labFolder());
    LabHeader header;
    header.startedAt = 1'760'000'000;
    const auto file = recorder.start("desk", header);
    ASSERT_TRUE(file.has_value());

    // The option in front of the command and its value are skipped, and "claude:412" names one
    // process where "claude" would name the agent.
    EXPECT_EQ(dispatch(console, {"-NSFoo", "bar", "--lab-mark", "claude:412", "working"}), 0);
    EXPECT_EQ(dispatch(console, {"--lab-mark", "*", "idle", "tests", "are", "green"}), 0);
    // An empty note is still a note: it must come back as "" below, while the first mark, given
    // without one, comes back with none.
    EXPECT_EQ(dispatch(console, {"--lab-mark", "codex", "gone", ""}), 0);
    EXPECT_EQ(console.out(), "Marked claude:412 as working in " + file->string() + "\n" +
                                 "Marked * as idle in " + file->string() + "\n" + "Marked codex as gone in " +
                                 file->string() + "\n");

    // The file is read while the recorder is still alive, so a mark has to be in it by the time
    // dispatch returns.
    const auto recording = LabFormat::recording(testing::readFile(*file));
    ASSERT_TRUE(recording.has_value());
    ASSERT_EQ(recording->marks.size(), 3u);
    EXPECT_EQ(recording->marks[0].agent, "claude:412");
    EXPECT_EQ(recording->marks[0].note, std::nullopt);
    EXPECT_EQ(recording->marks[1].note, "tests are green");
    EXPECT_EQ(recording->marks[2].truth, LabTruth::gone);
    EXPECT_EQ(recording->marks[2].note, "");
}

TEST(LabCommand, ChoosesTheCommand) {
    Console console;
    EXPECT_EQ(dispatch(console, {}), std::nullopt);
    EXPECT_EQ(dispatch(console, {"--smoke-test", "10"}), std::nullopt);
    // A list without even the executable's path must not be read past its end.
    EXPECT_EQ(LabCommand::dispatch({}, console.context()), std::nullopt);
    // When no command is chosen nothing may be printed, because the arguments are left to the
    // caller.
    EXPECT_EQ(console.out() + console.err(), "");

    // Only the first "--lab-" argument is a command: this scores a file named "--lab-notices".
    EXPECT_EQ(dispatch(console, {"--lab-score", "--lab-notices"}), 1);
    EXPECT_EQ(console.err(), "--lab-notices: No such file or directory\n");
}

TEST(LabCommand, ScoresAFileWithInvalidUTF8) {
    Console console;
    TempDir dir;
    // The byte e9 followed by a quote is not valid UTF-8. It has to be replaced by U+FFFD, the
    // bytes ef bf bd, and must not make the line unreadable. A header without samples is enough
    // for a score with status 0.
    const auto file = dir.write(
        "rec.jsonl", "{\"header\":{\"label\":\"caf\xe9\",\"startedAt\":1,\"app\":\"a\",\"os\":\"o\","
                     "\"model\":\"m\",\"catalog\":5,\"frameVersion\":1,\"mode\":\"always\","
                     "\"settings\":{}}}\n");
    EXPECT_EQ(dispatch(console, {"--lab-score", file.string()}), 0);
    EXPECT_TRUE(console.out().starts_with("Lab score: caf\xef\xbf\xbd (a, o, m)\n")) << console.out();
}

// The recording made on a Linux machine that the lab's tests keep: a "claude" process
// whose hooks said working, waiting, working and idle, ended after three minutes.
const std::string deskRecording = std::string(VELKARO_LAB_FIXTURES) + "/2026-12-14T10-24-58Z-desk.jsonl";

TEST(LabCommand, PrintsTheNoticesOfARecording) {
    Console console;
    // The operand after the file changes nothing. The expected times fit together: the waiting
    // notice fires 4.0 s after the change at 18.8 s and the finished one 2.0 s after the change at
    // 35.8 s. Its "29 s" is the turn from 7.1 s to 35.8 s, 28.7 s rounded, with the wait for the
    // user included.
    EXPECT_EQ(dispatch(console, {"--lab-notices", deskRecording, "ignored"}), 0);
    EXPECT_EQ(console.err(), "");
    EXPECT_EQ(
        console.out(),
        "Agent notifications in the replay: 2 fired\n"
        "    5.0 s  pid 8  new, idle (no turn reported)\n"
        "    7.1 s  pid 8  idle (no turn reported) -> working (reportsBusy) after 2.0 s\n"
        "   18.8 s  pid 8  working -> waiting (asksPermission) after 11.7 s\n"
        "   22.8 s    waiting fired pid 8\n"
        "   29.5 s  pid 8  waiting -> working (reportsBusy) after 10.7 s\n"
        "   35.8 s  pid 8  working -> idle (atPrompt) after 6.3 s\n"
        "   37.8 s    finished fired pid 8 after 29 s\n"
        "   96.1 s  pid 8  idle -> turn idle, verdict working (workedRecently:78) after 60.3 s: no change "
        "for the notifications\n"
        "  179.6 s  pid 8  turn idle, verdict working -> gone\n");

    // The same report on a second run.
    Console again;
    EXPECT_EQ(dispatch(again, {"--lab-notices", deskRecording}), 0);
    EXPECT_EQ(again.out(), console.out());
}

TEST(LabCommand, NoticesOfAnEmptyOrUnreadableRecording) {
    TempDir dir;
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    const auto empty = dir.write("empty.jsonl", "");
    // The unreadable line stands between two readable ones, so it cannot pass for a last line cut
    // short. The error names it by its number, counted from 1.
    const auto broken =
        dir.write("broken.jsonl", "{\"frame\":{\"at\":1}}\nnot json\n{\"frame\":{\"at\":2}}\n");
    const auto missing = (dir / "missing.jsonl").string();
    // An empty file is a recording without sessions and succeeds. The failures leave the output
    // empty and put one line on the error stream, and a command's name has to match as a whole.
    const Case cases[] = {
        {{"--lab-notices"}, 1, "", "Usage: --lab-notices <file>\n"},
        {{"--lab-notices", empty.string()},
         0,
         "Agent notifications in the replay: 0 fired\nNo session changed.\n",
         ""},
        {{"--lab-notices", missing}, 1, "", missing + ": No such file or directory\n"},
        {{"--lab-notices", broken.string()}, 1, "", "Line 2 of the recording cannot be read.\n"},
        {{"--lab-noticesx", empty.string()}, 1, "", "Unknown lab command --lab-noticesx.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        Console console;
        EXPECT_EQ(dispatch(console, c.arguments), c.status);
        EXPECT_EQ(console.out(), c.out);
        EXPECT_EQ(console.err(), c.err);
    }
}

} // namespace
} // namespace velkaro
