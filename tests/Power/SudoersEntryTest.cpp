/*
 * Checks two clean-ups: deleting a sudoers entry through a pkexec command, and undoing a recorded
 * battery override through a runner passed in by the caller. For the first, the fixture writes a
 * shell script in place of pkexec, starts the removal as a coroutine and turns the manual loop
 * until it is idle, so the outcome can be read straight afterwards. The second is a plain call
 * that needs no loop; its tests look at whether the runner was called and whether the defaults key
 * survived. Files are created under temporary directories, so the system's own sudoers folder
 * stays out of it.
 */
#include "Power/SudoersEntry.hpp"

#include "Platform/ManualLoop.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkaro {
namespace {

class SudoersEntryTest : public ::testing::Test {
  protected:
    // A stand-in for pkexec: a shell script with `body`, which sees the argument vector.
    std::string standIn(const std::string& body) {
        const auto script = temp.path() / "pkexec";
        // The stream is a temporary, closed at the end of this statement. A script still open for
        // writing could not be executed.
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        // A newly created file has no execute bit, so without this the script could not be
        // started.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return script.string();
    }
    // The outer optional is empty when the removal had not finished once the loop went idle; the
    // inner expected is the removal's own outcome. Tests assert the outer one before they look
    // inside.
    std::optional<std::expected<void, SudoersCleanupError>> remove(SudoersEntry& entry) {
        auto out = std::make_shared<std::optional<std::expected<void, SudoersCleanupError>>>();
        // The lambda captures nothing on purpose: parameters move into the coroutine frame, while
        // captures would die with the temporary lambda at the end of this statement. The shared
        // pointer keeps the result slot alive for as long as the coroutine may write to it.
        [](Task<std::expected<void, SudoersCleanupError>> task, decltype(out) result) -> Task<void> {
            result->emplace(co_await task);
        }(entry.remove(), out).start();
        loop.runUntilIdle();
        return *out;
    }

    testing::TempDir temp;
    // The loop is built from the clocks and the worker from the loop, so the order of these
    // members matters: they are destroyed in reverse.
    FakeClocks clocks;
    ManualLoop loop{clocks};
    std::unique_ptr<TaskQueue> worker = loop.makeSerialQueue("worker");
};

TEST_F(SudoersEntryTest, RemovalRunsRmThroughPkexecAndReportsItsFailures) {
    const auto path = temp.path() / "sudoers.d velkaro; touch x"; // handed over as one argument
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> message; // none: success
    };
    // With nothing on stderr the error carries a fixed sentence; with text there, that text comes
    // back without its surrounding spaces. In the last case exec "$@" turns the script into the
    // command it was given, so the file is really deleted and rm's exit status is what the caller
    // sees.
    const std::vector<Case> cases = {
        {"cancelled without output", "exit 126", "The removal was cancelled or failed."},
        {"refused with a message", "echo '  Error executing command as another user: Not authorized  ' >&2\nexit 127",
         "Error executing command as another user: Not authorized"},
        {"runs rm with the path as one argument", "exec \"$@\"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, because the successful one deletes it.
        std::ofstream(path) << "x\n";
        SudoersEntry entry(*worker, loop, path, standIn(c.body));
        EXPECT_TRUE(entry.entryExists());
        auto result = remove(entry);
        ASSERT_TRUE(result.has_value());
        if (c.message) {
            ASSERT_FALSE(result->has_value());
            EXPECT_EQ(result->error().message, *c.message);
        } else {
            EXPECT_TRUE(result->has_value());
            EXPECT_FALSE(entry.entryExists());
        }
    }
    // A command that cannot be started must also end in an error with some text; the wording is
    // left open.
    SudoersEntry missing(*worker, loop, path, (temp.path() / "no-pkexec").string());
    auto result = remove(missing);
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_FALSE(result->error().message.empty());
}

TEST(LegacyBatteryOverrideTest, ClearsTheRecordOnlyWhenNothingIsLeftToUndoOrTheUndoWorked) {
    using Outcome = std::expected<CommandResult, std::error_code>;
    struct Case {
        const char* name;
        // No value leaves the key unset, which differs from a stored false: the "record false"
        // case expects its key to stay.
        std::optional<bool> recorded;
        bool entry;
        std::optional<Outcome> runs; // none: no runner
        bool runnerCalled;
        bool keyKept;
    };
    const Case cases[] = {
        {"no record", std::nullopt, true, Outcome{CommandResult{0, "", false}}, false, false},
        {"record false", false, true, Outcome{CommandResult{0, "", false}}, false, true},
        {"no entry", true, false, Outcome{CommandResult{0, "", false}}, false, false},
        {"undo worked", true, true, Outcome{CommandResult{0, "", false}}, true, false},
        {"undo refused", true, true, Outcome{CommandResult{1, "", false}}, true, true},
        {"undo killed", true, true, Outcome{CommandResult{std::nullopt, "", false}}, true, true},
        {"undo never started", true, true, Outcome{std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory))}, true, true},
        {"no runner", true, true, std::nullopt, false, true},
    };
    testing::TempDir temp;
    const auto sudoers = temp.path() / "velkaro";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDefaults defaults;
        if (c.recorded) defaults.setBool(LegacyBatteryOverride::key, *c.recorded);
        // The path is shared by all cases, so a file left by the one before has to go first.
        // Removing a missing file is no error.
        std::filesystem::remove(sudoers);
        if (c.entry) std::ofstream(sudoers) << "x\n";
        bool called = false;
        CommandRunner runner;
        if (c.runs)
            runner = [&](const std::vector<std::string>& arguments, double) {
                // Capturing by reference works because clearLeftover runs within the same
                // iteration. Dereferencing c.runs below is fine too, as the lambda is installed
                // only when it has a value.
                called = true;
                // With -n sudo fails instead of asking for a password, so the undo cannot hang on
                // a prompt.
                EXPECT_EQ(arguments, (std::vector<std::string>{"/usr/bin/sudo", "-n", "/usr/bin/pmset", "-b",
                                                               "disablesleep", "0"}));
                return *c.runs;
            };
        LegacyBatteryOverride::clearLeftover(defaults, sudoers, runner);
        EXPECT_EQ(called, c.runnerCalled);
        // Asks for the object and not the boolean, so that a stored false still counts as a kept
        // key.
        EXPECT_EQ(defaults.object(LegacyBatteryOverride::key).has_value(), c.keyKept);
    }
}

TEST(LegacyBatteryOverrideTest, AnUndoThatNeverEndsIsGivenUpAfterTheTimeout) {
    testing::TempDir temp;
    std::ofstream(temp.path() / "velkaro") << "x\n";
    MemoryDefaults defaults;
    defaults.setBool(LegacyBatteryOverride::key, true);
    // Passes the timeout on to runCommand, which has to cut the hour-long sleep short after 0.3
    // seconds.
    CommandRunner runner = [](const std::vector<std::string>&, double timeout) {
        return runCommand({"/bin/sleep", "3600"}, timeout);
    };
    // Returns (waited for, the sleep would run into the test's time limit) and keeps the key
    // for the next launch.
    LegacyBatteryOverride::clearLeftover(defaults, temp.path() / "velkaro", runner, /*timeoutSeconds=*/0.3);
    EXPECT_EQ(defaults.boolean(LegacyBatteryOverride::key), true);
}

} // namespace
} // namespace velkaro
