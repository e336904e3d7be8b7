#include "Platform/ChildProcess.hpp"

#include "Support/HangGuard.hpp"

#include <gtest/gtest.h>


namespace velkaro {
namespace {

TEST(ChildProcess, CollectsOutputAndExitStatus) {
    auto result =
        runCommand({"/bin/sh", "-c", "printf 'one\\ntwo'; echo oops >&2; exit 3"}, testing::hangGuardSeconds);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->output, "one\ntwo"); // standard error is not collected
    EXPECT_EQ(result->exitStatus, 3);
    EXPECT_FALSE(result->timedOut);
}

TEST(ChildProcess, KillsACommandWhoseTimeRunsOut) {
    // Waited for to its end, the command would run into the test's time limit. What it
    // printed before the kill is kept; a busy machine may start it too late to print within
    // a short limit, so the limit doubles until it has printed, and each run is killed.
    std::string output;
    for (double limit = 0.3; output.empty() && limit < testing::hangGuardSeconds; limit *= 2) {
        SCOPED_TRACE(limit);
        auto result = runCommand({"/bin/sh", "-c", "echo started; exec sleep 3600"}, limit);
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(result->timedOut);
        EXPECT_EQ(result->exitStatus, std::nullopt);
        output = result->output;
    }
    EXPECT_EQ(output, "started\n");
}

TEST(ChildProcess, CapsOutputWithoutBlockingTheCommand) {
    auto result = runCommand({"/bin/sh", "-c", "head -c 1000000 /dev/zero"}, testing::hangGuardSeconds, 100);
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
