#include "Platform/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace velkaro {
namespace {

TEST(ChildProcess, CollectsOutputAndExitStatus) {
    auto result = runCommand({"/bin/sh", "-c", "printf 'one\\ntwo'; echo oops >&2; exit 3"}, 10);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->output, "one\ntwo"); // standard error is not collected
    EXPECT_EQ(result->exitStatus, 3);
    EXPECT_FALSE(result->timedOut);
}

TEST(ChildProcess, KillsACommandWhoseTimeRunsOut) {
    const auto start = std::chrono::steady_clock::now();
    auto result = runCommand({"/bin/sh", "-c", "echo started; exec sleep 30"}, 0.3);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->timedOut);
    EXPECT_EQ(result->exitStatus, std::nullopt);
    EXPECT_EQ(result->output, "started\n");
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(ChildProcess, CapsOutputWithoutBlockingTheCommand) {
    auto result = runCommand({"/bin/sh", "-c", "head -c 1000000 /dev/zero"}, 10, 100);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->output.size(), 100u);
    EXPECT_EQ(result->exitStatus, 0);
}

TEST(ChildProcess, RefusesWhatItCannotStart) {
    EXPECT_FALSE(runCommand({}, 1).has_value());
    EXPECT_FALSE(runCommand({"sh", "-c", "true"}, 1).has_value()); // no search along PATH
    EXPECT_FALSE(runCommand({"/nonexistent/program"}, 1).has_value());
}

} // namespace
} // namespace velkaro
