/*
 * Runs the built panel dump program through the shell and checks its exit status and output. Each
 * fixture is dumped at a fixed time, and the printed JSON is compared with a stored golden, or
 * written over it when updating is switched on. Other tests cover refused command lines and the
 * libraries the program links.
 */
#include "PanelFixture.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>

namespace velkaro {
namespace {

// A status of -1 means that the command could not be started or did not exit normally. Otherwise
// it is the exit code.
struct Command {
    int status = -1;
    std::string out;
};

// Runs a shell command line built only from paths of this build and the source tree.
Command run(const std::string& command) {
    Command result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    std::size_t read = 0;
    while ((read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), read);
    // The output is read to its end first, since pclose waits for the command and closing early
    // could stop it while it still writes. The result is a wait status, not an exit code.
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Single quotes keep spaces and dollar signs in a path from being read by the shell. The path
// itself must hold no single quote, which would end the quoting.
std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

// Only the exact text 1 switches updating on; an unset variable, 0 or true leave the goldens
// alone.
bool updatingGoldens() {
    const char* update = std::getenv("VELKARO_UPDATE_GOLDENS");
    return update && std::string(update) == "1";
}

// Every fixture is dumped at the same moment: 2027-01-15 08:00:00 UTC.
constexpr const char* now = "1800000000";

TEST(PanelDump, StatesOfTheFixturesMatchTheirGoldens) {
    const char* fixtures[] = {
        "three-working", "held-wait", "paused-until-tomorrow", "battery-stop",
        "flag-left-on",  "no-agents", "nine-idle-sessions",   "smoke-five-agents",
        "session-lines", "more-idle", "twelve-working",       "twenty-working",
    };
    for (const char* name : fixtures) {
        SCOPED_TRACE(name);
        const auto fixture = testing::panelFixtures() / (std::string(name) + ".json");
        const auto golden = testing::panelFixtures() / (std::string(name) + ".state.json");
        const Command dumped = run(quoted(VELKARO_PANEL_DUMP) + " " + quoted(fixture.string()) + " --now " + now);
        ASSERT_EQ(dumped.status, 0);
        const std::optional<json::Json> state = json::parse(dumped.out);
        ASSERT_TRUE(state) << dumped.out;
        // A golden is replaced only after the dump exited with 0 and its output parsed. Nothing is
        // compared in this mode, so a changed state passes and shows up only as a changed golden.
        if (updatingGoldens()) {
            std::ofstream(golden) << state->dump(2) << "\n";
            continue;
        }
        const auto expected = testing::readFile(golden);
        const std::optional<json::Json> wanted = json::parse(expected);
        ASSERT_TRUE(wanted) << golden;
        // Parsed values are compared rather than text, so the spacing of a golden does not matter.
        EXPECT_EQ(*state, *wanted) << "got:\n" << state->dump(2);
    }
}

TEST(PanelDump, RefusesABadCommandLineOrFixture) {
    const std::string dump = quoted(VELKARO_PANEL_DUMP);
    const std::string fixture = quoted((testing::panelFixtures() / "no-agents.json").string());
    const std::string missing = quoted((testing::panelFixtures() / "missing.json").string());
    struct Case {
        const char* what;
        std::string command;
    };
    // The last two rows pass a valid time, so that the fixture is what gets refused.
    const Case cases[] = {
        {"no time", dump + " " + fixture},
        {"a time that is no number", dump + " " + fixture + " --now soon"},
        {"no fixture", dump + " --now 1"},
        {"a missing fixture", dump + " " + missing + " --now 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Command result = run(c.command + " 2>/dev/null");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
    }
}

TEST(PanelDump, LinksNoQt) {
    const Command ldd = run("ldd " + quoted(VELKARO_PANEL_DUMP));
    ASSERT_EQ(ldd.status, 0);
    // Finding libc first shows that ldd really listed the libraries; without it, empty output
    // would pass the Qt check.
    EXPECT_NE(ldd.out.find("libc.so"), std::string::npos) << ldd.out;
    EXPECT_EQ(ldd.out.find("libQt"), std::string::npos) << ldd.out;
}

} // namespace
} // namespace velkaro
