// A Codex session seen through its rollout file by the built executable: a process named
// "codex" works in a folder, and the rollout written for that folder under a copy of the
// readers' fixture home folder tells whether its turn runs.
#include "Detection/Lab/LabFormat.hpp"
#include "Detection/Readers/CodexRolloutReader.hpp"
#include "Platform/Clocks.hpp"
#include "Spawn.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace velkaro {
namespace {

using testing::Spawned;
using testing::TempDir;
using testing::velkaroExecutable;
using testing::waitForOutput;

// Dates the rollout a little ahead, so that its last write never looks older than the
// process, whose start time the process table gives to the second only.
void touch(const std::filesystem::path& rollout) {
    testing::setModificationTime(rollout, SystemClocks::shared().wallNow() + 2);
}

TEST(CodexRolloutEndToEnd, TheRecordingFollowsTheTurnOfTheRolloutOfTheAgentsFolder) {
    TempDir data;
    TempDir home;
    TempDir work;
    const std::filesystem::path folder = std::filesystem::canonical(work.path());
    testing::copyTree(
        (std::filesystem::path(VELKARO_FIXTURES) / "../../Detection/Readers/Fixtures/home").lexically_normal(),
        home.path());

    Spawned agent("/bin/bash", {"bash", "-c", "cd \"$0\" && exec -a codex /bin/sleep 3600", folder.string()});
    ASSERT_TRUE(agent.started());
    const std::string tag = "codex:" + std::to_string(agent.pid()) + " ";

    // The fixture's rollout whose second turn runs, moved into today's folder and written
    // in the agent's folder.
    const auto sessions = home.path() / ".codex/sessions";
    const std::string name = "rollout-2025-03-07T10-00-00-0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl";
    const auto rollout =
        sessions / CodexRolloutReader::dayFolders(1, SystemClocks::shared().wallNow()).front() / name;
    std::string lines = testing::readFile(sessions / "2025/03/07" / name);
    const std::string fixtureFolder = R"("cwd":"/home/me/app")";
    const auto firstFolder = lines.find(fixtureFolder);
    ASSERT_LT(firstFolder, lines.find('\n'));
    lines.replace(firstFolder, fixtureFolder.size(), R"("cwd":")" + folder.string() + "\"");
    std::filesystem::remove(sessions / "2025/03/07" / name);
    std::filesystem::create_directories(rollout.parent_path());
    std::ofstream(rollout, std::ios::binary | std::ios::trunc) << lines;
    touch(rollout);

    const std::string velkaro = velkaroExecutable().string();
    Spawned recorder(
        velkaroExecutable(), {velkaro, "--lab-record", "codex rollout"},
        {{"XDG_DATA_HOME", data.path().string()}, {"HOME", home.path().string()}, {"TZ", "UTC"}});
    ASSERT_TRUE(recorder.started());
    ASSERT_TRUE(waitForOutput(
        recorder,
        [&](const std::string& out) { return out.find(tag + "working (reportsBusy)") != std::string::npos; }))
        << recorder.out() << recorder.err();

    // The turn completes: the watched rollout brings the next sample forward.
    std::ofstream(rollout, std::ios::app)
        << R"({"timestamp":"2025-03-07T10:06:00.000Z","type":"event_msg","payload":{"type":"task_complete","turn_id":"2","last_agent_message":"Listed."}})"
        << '\n';
    touch(rollout);
    ASSERT_TRUE(waitForOutput(
        recorder, [&](const std::string& out) { return out.find(tag + "idle (") != std::string::npos; }))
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
    EXPECT_EQ(reports.front().since, 1'741'341'900.5); // the second turn's start
    EXPECT_EQ(reports.back().state, ReportedState::idle);
    EXPECT_EQ(reports.back().since, 1'741'341'960); // its completion
}

} // namespace
} // namespace velkaro
