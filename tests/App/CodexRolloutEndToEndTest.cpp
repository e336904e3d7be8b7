// A Codex session seen through its rollout file by the built executable: a process named
// "codex" works in a folder, and the rollout written for that folder under the home folder
// tells whether its turn runs.
#include "Detection/Lab/LabFormat.hpp"
#include "Detection/Readers/CodexRolloutReader.hpp"
#include "Platform/Clocks.hpp"
#include "Spawn.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace velkaro {
namespace {

using testing::Spawned;
using testing::TempDir;
using testing::velkaroExecutable;

bool waitForOutput(const Spawned& program, double seconds,
                   const std::function<bool(const std::string&)>& ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ready(program.out())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ready(program.out());
}

// Appends lines to the rollout and dates it a little ahead, so that the write never looks
// older than the process, whose start time the process table gives to the second only.
void append(const std::filesystem::path& rollout, std::string_view lines) {
    std::ofstream(rollout, std::ios::app) << lines;
    testing::setModificationTime(rollout, SystemClocks::shared().wallNow() + 2);
}

TEST(CodexRolloutEndToEnd, TheRecordingFollowsTheTurnOfTheRolloutOfTheAgentsFolder) {
    TempDir data;
    TempDir home;
    TempDir work;
    const std::filesystem::path folder = std::filesystem::canonical(work.path());

    Spawned agent("/bin/bash", {"bash", "-c", "cd \"$0\" && exec -a codex /bin/sleep 120", folder.string()});
    ASSERT_TRUE(agent.started());
    const std::string tag = "codex:" + std::to_string(agent.pid()) + " ";

    const auto rollout = home.path() / ".codex/sessions" /
                         CodexRolloutReader::dayFolders(1, SystemClocks::shared().wallNow()).front() /
                         "rollout-2025-01-01T00-00-00-0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl";
    std::filesystem::create_directories(rollout.parent_path());
    append(
        rollout,
        R"({"timestamp":"2025-01-01T00:00:00.000Z","type":"session_meta","payload":{"id":"0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b","cwd":")" +
            folder.string() +
            R"(","originator":"codex_cli_rs"}})"
            "\n"
            R"({"timestamp":"2025-01-01T00:00:01.000Z","type":"event_msg","payload":{"type":"task_started","turn_id":"1"}})"
            "\n");

    const std::string velkaro = velkaroExecutable().string();
    Spawned recorder(
        velkaroExecutable(), {velkaro, "--lab-record", "codex rollout"},
        {{"XDG_DATA_HOME", data.path().string()}, {"HOME", home.path().string()}, {"TZ", "UTC"}});
    ASSERT_TRUE(recorder.started());
    ASSERT_TRUE(waitForOutput(
        recorder, 60,
        [&](const std::string& out) { return out.find(tag + "working (reportsBusy)") != std::string::npos; }))
        << recorder.out() << recorder.err();

    // The turn completes: the watched rollout brings the next sample forward.
    append(
        rollout,
        R"({"timestamp":"2025-01-01T00:00:09.000Z","type":"event_msg","payload":{"type":"task_complete","turn_id":"1"}})"
        "\n");
    ASSERT_TRUE(waitForOutput(
        recorder, 30, [&](const std::string& out) { return out.find(tag + "idle (") != std::string::npos; }))
        << recorder.out() << recorder.err();
    recorder.signal(SIGINT);
    ASSERT_EQ(recorder.wait(), 0) << recorder.err();

    // The recording holds the rollout's reports.
    const std::string out = recorder.out();
    const auto first = out.find('\n');
    const std::filesystem::path file = out.substr(std::string_view("Recording to ").size(),
                                                  first - std::string_view("Recording to ").size());
    const auto recording = LabFormat::recording(testing::readFile(file));
    ASSERT_TRUE(recording.has_value());
    std::vector<StateReport> reports;
    for (const LabSample& sample : recording->samples)
        for (const AgentEvidence& evidence : sample.frame.agents)
            if (evidence.pid == agent.pid() && evidence.reported) reports.push_back(*evidence.reported);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().source, StateReport::Source::codexRollout);
    EXPECT_EQ(reports.front().state, ReportedState::working);
    EXPECT_EQ(reports.front().detail, "in a turn");
    EXPECT_EQ(reports.back().state, ReportedState::idle);
    EXPECT_EQ(reports.back().since, 1'735'689'609); // the completion's time
}

} // namespace
} // namespace velkaro
