/*
 * Checks which application AgentOwner::resolve names as the owner of an agent process. One fake
 * /proc tree is built first and shared by all cases; each case varies the agent's pid and the set
 * of application pids, and expects the nearest match going up from the agent itself, or nothing.
 */
#include "App/AgentOwner.hpp"

#include "Support/ProcFixture.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

TEST(AgentOwner, Resolve) {
    testing::TempDir dir;
    testing::ProcFixture proc(dir / "proc", /*bootTime=*/1'700'000'000);
    const auto add = [&](std::int32_t pid, std::int32_t ppid) {
        testing::FakeProcess fake;
        fake.pid = pid;
        fake.ppid = ppid;
        proc.add(fake);
    };
    // 1 ← 10 ← 11 ← 12 (agent); 20 (agent) whose parent 21 cannot be read; 30 its own parent;
    // a chain 1100 ← 1099 ← … ← 1000 (agent) of 101 processes.
    add(1, 0);
    add(10, 1);
    add(11, 10);
    add(12, 11);
    add(20, 21);
    // A walk without a loop check or step limit would never leave this process.
    add(30, 30);
    for (std::int32_t pid = 1000; pid <= 1100; ++pid)
        add(pid, pid + 1);
    proc.writeFile(1040, "stat", "1040 (broken"); // beyond the 32 steps

    struct Case {
        const char* name;
        std::int32_t agent;
        std::unordered_set<std::int32_t> apps;
        std::optional<std::int32_t> owner;
    };
    // The limit counts the agent: 1000 and its 31 ancestors up to 1031 make 32 tested pids, so
    // 1032 is out of reach.
    const std::vector<Case> cases{
        {"the agent is a regular application", 12, {12, 10}, 12},
        {"the nearest application above", 12, {10, 11}, 11},
        {"the chain reaches process 1", 12, {99}, std::nullopt},
        {"process 1 is never tested", 12, {1}, std::nullopt},
        {"a parent that cannot be read", 20, {21}, 21},
        {"a parent that cannot be read, not an application", 20, {22}, std::nullopt},
        {"an agent that cannot be read", 40, {}, std::nullopt},
        {"its own parent", 30, {31}, std::nullopt},
        {"the 31st ancestor is tested", 1000, {1031}, 1031},
        {"the 32nd is not", 1000, {1032}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentOwner::resolve(c.agent, c.apps, proc.root()), c.owner);
    }
}

} // namespace
} // namespace velkaro
