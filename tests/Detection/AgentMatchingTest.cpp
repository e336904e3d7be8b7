#include "Detection/AgentCatalog.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using Strings = std::vector<std::string>;

ProcessInfoRow process(std::int32_t pid, std::int32_t ppid, Strings arguments, std::string executable) {
    ProcessInfoRow row;
    row.pid = pid;
    row.ppid = ppid;
    row.startTime = 1000 + pid;
    row.arguments = std::move(arguments);
    row.executablePath = std::move(executable);
    return row;
}

struct Expected {
    std::string id;
    AgentRole role = AgentRole::session;
};

void expectMatch(const ProcessInfoRow& row, const std::optional<Expected>& expected,
                 const Strings& userNames = {}) {
    const auto match = AgentCatalog::standard().match(row, userNames);
    if (!expected) {
        EXPECT_FALSE(match) << "matched " << match->definition->id;
        return;
    }
    ASSERT_TRUE(match);
    EXPECT_EQ(match->definition->id, expected->id);
    EXPECT_EQ(codedName(match->role), codedName(expected->role));
}

// A process of a command line and executable, and what it should match as.
struct MatchCase {
    Strings arguments;
    std::string executable;
    std::optional<Expected> expected;
};

// Each case as process 10, traced by its command line and executable.
void expectMatches(const std::vector<MatchCase>& cases) {
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& argument : c.arguments)
            trace += argument + " ";
        SCOPED_TRACE(trace + "/ " + c.executable);
        expectMatch(process(10, 1, c.arguments, c.executable), c.expected);
    }
}

TEST(AgentMatching, CommandLineAgents) {
    const std::string node = "/usr/bin/node";
    // clang-format off
    const std::vector<MatchCase> cases{
        {{"node", "/usr/local/bin/npx", "claude", "--resume"}, node, Expected{"claude"}},
        {{"claude"}, "/home/u/.local/bin/claude", Expected{"claude"}},
        // Claude's own installer names the binary after its version.
        {{"claude", "-c"}, "/home/u/.local/share/claude/versions/2.0.1", Expected{"claude"}},
        {{"/home/u/.local/share/claude/versions/2.0.1"}, "/home/u/.local/share/claude/versions/2.0.1", Expected{"claude"}},
        {{"claude-beta"}, "/home/u/.local/share/claude/versions/2.0.1", Expected{"claude"}},
        {{"other"}, "/home/u/.local/share/claude/versions/2.0.1", std::nullopt},
        {{"claude", "daemon", "run"}, "/home/u/.local/bin/claude", Expected{"claude", AgentRole::helper}},
        {{"claude", "--bg-pty-host"}, "/home/u/.local/bin/claude", Expected{"claude", AgentRole::helper}},
        {{"claude", "--bg-spare"}, "/home/u/.local/bin/claude", Expected{"claude", AgentRole::helperMaybeSession}},
        {{"claude", "run", "daemon"}, "/home/u/.local/bin/claude", Expected{"claude"}}, // leading words, in order
        // Codex and its helpers.
        {{"codex"}, "/usr/local/bin/codex", Expected{"codex"}},
        {{"codex-code-mode-host"}, "/usr/local/lib/codex-code-mode-host", Expected{"codex", AgentRole::helper}},
        {{"codex", "app-server", "--managed-daemon"}, "/usr/local/bin/codex", Expected{"codex", AgentRole::engine}},
        {{"codex", "app-server"}, "/usr/local/bin/codex", Expected{"codex", AgentRole::helper}},
        {{"codex", "exec-server"}, "/usr/local/bin/codex", Expected{"codex", AgentRole::helper}},
        // The sandbox wrapper around a tool command: the codex binary under another name.
        {{"codex-linux-sandbox", "--", "bash"}, "/home/u/.codex/packages/app-server-daemon/0.60.0/codex",
         Expected{"codex", AgentRole::helper}},
        // Vetoes.
        {{"kilo", "notes.md"}, "/usr/bin/kilo", std::nullopt},
        {{"kilo", "src/Main.CPP"}, "/usr/bin/kilo", std::nullopt},
        {{"kilo"}, "/usr/bin/kilo", Expected{"kilo"}},
        {{"kilo", "--help"}, "/usr/bin/kilo", Expected{"kilo"}},
        {{"kilo", ".bashrc"}, "/usr/bin/kilo", Expected{"kilo"}},      // no "." after the first character
        {{"kilo", "a.md", "b.md"}, "/usr/bin/kilo", Expected{"kilo"}}, // more than one file
        {{"copilot", "svc", "deploy"}, "/usr/bin/copilot", std::nullopt},
        {{"copilot"}, "/usr/bin/copilot", Expected{"copilot"}},
        {{"goose", "up"}, "/usr/bin/goose", std::nullopt},
        {{"goose", "session"}, "/usr/bin/goose", Expected{"goose"}},
        {{"goose", "session", "-dir"}, "/usr/bin/goose", std::nullopt},
        // Second names, launchers and interpreters.
        {{"gemini-cli"}, "/usr/bin/gemini-cli", Expected{"gemini"}},
        {{"qwen"}, "/usr/local/bin/qwen", Expected{"qwen-code"}}, // the command its package installs
        {{"qwen-code"}, "/usr/local/bin/qwen-code", Expected{"qwen-code"}},
        {{"uv", "tool", "run", "aider"}, "/usr/bin/uv", Expected{"aider"}},
        {{"python3", "-m", "aider.main"}, "/usr/bin/python3", Expected{"aider"}},
        {{"node", "-e", "require('claude')"}, node, std::nullopt},
        {{"bash"}, "/usr/bin/bash", std::nullopt},
        // Inside an application bundle only an interpreter runs a command-line agent.
        {{"claude"}, "/Applications/Tool.app/Contents/Resources/bin/claude", std::nullopt},
        {{"node", "/Applications/Tool.app/Contents/Resources/bin/claude"},
         "/Applications/Tool.app/Contents/Resources/node", Expected{"claude"}},
        {{"codex"}, "/Applications/Codex.app/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex", std::nullopt},
    };
    // clang-format on
    expectMatches(cases);
}

TEST(AgentMatching, DesktopAgents) {
    const std::string codexApp =
        "/Applications/Codex.app/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex";
    const std::string antigravityDeb =
        "/usr/share/antigravity/resources/app/extensions/antigravity/bin/language_server_linux_x64";
    const std::string cursorMac = "/Applications/Cursor.app/Contents/MacOS/Cursor";
    const std::string cursorDeb = "/usr/share/cursor/cursor";
    const std::string cursorAppImage = "/tmp/.mount_CursorAb12Cd/usr/share/cursor/cursor";
    // clang-format off
    const std::vector<MatchCase> cases{
        {{"codex", "app-server"}, codexApp, Expected{"codex-desktop", AgentRole::engine}},
        {{"codex", "exec-server"}, codexApp, Expected{"codex-desktop", AgentRole::helper}},
        {{"codex-code-mode-host"}, "/Applications/Codex.app/Contents/Resources/codex-cli/bin/codex-code-mode-host",
         Expected{"codex-desktop", AgentRole::helper}},
        {{"language_server"}, "/Applications/Antigravity.app/Contents/Resources/bin/language_server",
         Expected{"antigravity-desktop", AgentRole::engine}},
        // Antigravity for Linux: its extension's language server.
        {{antigravityDeb, "--enable_lsp"}, antigravityDeb, Expected{"antigravity-desktop", AgentRole::engine}},
        {{"language_server_linux_x64"}, "/opt/other/bin/language_server_linux_x64", std::nullopt},
        // The editor itself is no command-line "antigravity" session.
        {{"/usr/share/antigravity/antigravity", "--type=renderer"}, "/usr/share/antigravity/antigravity",
         Expected{"antigravity-desktop", AgentRole::helper}},
        {{"antigravity"}, "/home/u/.local/bin/antigravity", Expected{"antigravity"}},
        {{"Cursor"}, cursorMac, Expected{"cursor-desktop", AgentRole::engine}},
        {{"Cursor", "/Applications/Cursor.app/Contents/Resources/app/out/cli.js", "."}, cursorMac,
         Expected{"cursor-desktop", AgentRole::helper}},
        {{"Cursor Helper (Plugin)", "--type=utility"},
         "/Applications/Cursor.app/Contents/Frameworks/Cursor Helper (Plugin).app/Contents/MacOS/Cursor Helper (Plugin)",
         Expected{"cursor-desktop", AgentRole::helper}},
        {{"rg"}, "/Applications/Cursor.app/Contents/Resources/app/node_modules/@vscode/ripgrep/bin/rg",
         Expected{"cursor-desktop", AgentRole::helper}},
        // Cursor for Linux: Debian package and AppImage.
        {{cursorDeb}, cursorDeb, Expected{"cursor-desktop", AgentRole::engine}},
        {{"cursor", "--no-sandbox", "/home/u/project"}, cursorAppImage, Expected{"cursor-desktop", AgentRole::engine}},
        {{cursorDeb, "--type=zygote", "--no-zygote-sandbox"}, cursorDeb, Expected{"cursor-desktop", AgentRole::helper}},
        {{"cursor", "--type=renderer", "--enable-crash-reporter"}, cursorAppImage,
         Expected{"cursor-desktop", AgentRole::helper}},
        {{cursorDeb, "--type=gpu-process"}, cursorDeb, Expected{"cursor-desktop", AgentRole::helper}},
        {{cursorDeb, "--type=utility", "--utility-sub-type=node.mojom.NodeService"}, cursorDeb,
         Expected{"cursor-desktop", AgentRole::helper}},
        {{cursorDeb, "/usr/share/cursor/resources/app/out/cli.js", "."}, cursorDeb,
         Expected{"cursor-desktop", AgentRole::helper}},
        {{"rg", "--files"}, "/usr/share/cursor/resources/app/node_modules/@vscode/ripgrep/bin/rg",
         Expected{"cursor-desktop", AgentRole::helper}},
        {{"chrome_crashpad_handler"}, "/usr/share/cursor/chrome_crashpad_handler",
         Expected{"cursor-desktop", AgentRole::helper}},
        // Not Cursor: another program in a folder named like it.
        {{"cursor"}, "/opt/cursorthing/cursor", std::nullopt},
        // The command-line agent of the same maker is a command-line row.
        {{"cursor-agent"}, "/home/u/.local/bin/cursor-agent", Expected{"cursor-agent"}},
    };
    // clang-format on
    expectMatches(cases);
}

// An editor's executable named like a command-line row: beside the markers of an Electron
// or Chromium application it is no command-line agent, and neither is any of its helpers.
TEST(AgentMatching, ChromiumApplicationFoldersHoldNoCommandLineAgent) {
    testing::TempDir dir;
    const struct {
        const char* marker; // beside the executable; none: a plain folder
        const char* arguments;
        std::optional<Expected> expected;
    } cases[] = {
        {"resources/app.asar", "windsurf", std::nullopt},
        {"resources/app.asar", "--type=renderer", std::nullopt},
        {"chrome-sandbox", "windsurf", std::nullopt},
        {"chrome_crashpad_handler", "windsurf", std::nullopt},
        {nullptr, "windsurf", Expected{"windsurf"}},
    };
    int folder = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.marker ? c.marker : "no marker") + " / " + c.arguments);
        const std::string name = "app" + std::to_string(++folder);
        const auto app = dir / name;
        std::filesystem::create_directories(app);
        if (c.marker) dir.write(name + "/" + c.marker, "");
        const std::string executable = (app / "windsurf").string();
        expectMatch(process(10, 1, {executable, c.arguments}, executable), c.expected);
        expectMatch(process(10, 1, {executable, c.arguments}, executable), c.expected, {"windsurf"});
    }
    // A command-line agent run by an interpreter from such a folder is still one.
    dir.write("app1/node", "");
    expectMatch(process(10, 1, {"node", "/usr/local/bin/npx", "claude"}, (dir / "app1" / "node").string()),
                Expected{"claude"});
}

TEST(AgentMatching, UserNamedAgents) {
    const auto row = process(10, 1, {"/opt/tools/myagent", "--go"}, "/opt/tools/myagent");
    const auto match = AgentCatalog::standard().match(row, {"other", "MyAgent"});
    ASSERT_TRUE(match);
    EXPECT_EQ(match->definition->id, "user:MyAgent");
    EXPECT_EQ(match->definition->displayName, "MyAgent");
    EXPECT_EQ(match->definition->level, AgentDefinition::Level::generic);
    EXPECT_EQ(match->definition->kind, AgentDefinition::Kind::cli);
    EXPECT_EQ(match->role, AgentRole::session);
    EXPECT_EQ(match->definition->processNames(), Strings{"myagent"});

    // The catalog comes first; nothing from inside a bundle; no name, no match.
    expectMatch(process(10, 1, {"claude"}, "/usr/bin/claude"), Expected{"claude"}, {"claude"});
    expectMatch(process(10, 1, {"myagent"}, "/Applications/X.app/Contents/MacOS/myagent"), std::nullopt,
                {"myagent"});
    expectMatch(row, std::nullopt, {});

    // Capitals outside ASCII, in the name or the process, by the Unicode case rules.
    const struct {
        const char* name;
        const char* process;
    } named[] = {{"ÉCLAIR", "éclair"}, {"éclair", "Éclair"}, {"Ärger-Bot", "ärger-bot"}, {"ΑΓΕΝΤ", "αγεντ"}};
    for (const auto& c : named) {
        SCOPED_TRACE(c.name);
        const auto found = AgentCatalog::standard().match(
            process(10, 1, {std::string("/opt/") + c.process}, std::string("/opt/") + c.process), {c.name});
        ASSERT_TRUE(found);
        EXPECT_EQ(found->definition->id, std::string("user:") + c.name);
    }
    EXPECT_EQ(AgentDefinition::lowercasedName("ÀB\xff\xc3"), "àb\xff\xc3"); // bytes that are not UTF-8 stay
}

TEST(AgentMatching, RoleOfAnExclusionWithItsOwnMatcherNeedsNoRecognition) {
    const auto& codex = *AgentCatalog::standard().definition("codex");
    const auto host = process(10, 1, {"codex-code-mode-host"}, "/x/codex-code-mode-host");
    EXPECT_EQ(AgentCatalog::role(host, AgentCatalog::command(host), codex), AgentRole::helper);
    // An exclusion without a matcher needs the row to recognise the process first.
    const auto other = process(10, 1, {"tool", "app-server"}, "/x/tool");
    EXPECT_EQ(AgentCatalog::role(other, AgentCatalog::command(other), codex), std::nullopt);
}

// Instances.

struct Sample {
    std::vector<ProcessInfoRow> rows;
    std::unordered_map<std::int32_t, AgentMatch> matches;

    void add(ProcessInfoRow row, const Strings& userNames = {}) {
        if (auto match = AgentCatalog::standard().match(row, userNames)) matches.emplace(row.pid, *match);
        rows.push_back(std::move(row));
    }
    // A row given a match by hand.
    void add(ProcessInfoRow row, std::string_view id, AgentRole role) {
        matches.emplace(row.pid, AgentMatch{AgentCatalog::standard().definition(id), role});
        rows.push_back(std::move(row));
    }
};

struct Summary {
    std::string id;
    std::string role;
    std::int32_t root = 0;
    std::vector<std::int32_t> pids;
    bool operator==(const Summary&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Summary& s) {
    out << s.id << " " << s.role << " " << s.root << " [";
    for (auto pid : s.pids)
        out << pid << " ";
    return out << "]";
}

std::vector<Summary> summarise(const Sample& sample) {
    std::vector<Summary> result;
    for (const auto& instance : AgentCatalog::instances(sample.rows, sample.matches)) {
        Summary s{instance.definition->id, std::string(codedName(instance.role)), instance.rootPID, {}};
        for (const auto& row : instance.rows)
            s.pids.push_back(row.pid);
        EXPECT_EQ(instance.rootStartTime, instance.rows.front().startTime);
        result.push_back(std::move(s));
    }
    return result;
}

const std::string claudeBin = "/home/u/.local/bin/claude";

TEST(AgentInstances, NestedSessionsFormOneInstanceAndOtherAgentsTheirOwn) {
    Sample s;
    s.add(process(1, 0, {"bash"}, "/usr/bin/bash"));
    s.add(process(10, 1, {"claude"}, claudeBin));
    s.add(process(11, 10, {"claude", "-p", "sub"}, claudeBin));
    s.add(process(12, 11, {"claude", "-p", "subsub"}, claudeBin));
    s.add(process(13, 12, {"bash", "-c", "make"}, "/usr/bin/bash"));
    s.add(process(20, 10, {"codex", "exec"}, "/usr/local/bin/codex"));
    s.add(process(21, 20, {"rg", "x"}, "/usr/bin/rg"));
    s.add(process(30, 10, {"claude", "daemon", "run"}, claudeBin));
    EXPECT_EQ(summarise(s), (std::vector<Summary>{
                                {"claude", "session", 10, {10, 11, 12, 13, 30}},
                                {"codex", "session", 20, {20, 21}},
                            }));
}

TEST(AgentInstances, RootsByRole) {
    Sample s;
    // A spare that may carry a session is its own instance, even inside a session.
    s.add(process(10, 1, {"claude"}, claudeBin));
    s.add(process(11, 10, {"claude", "--bg-spare"}, claudeBin));
    s.add(process(12, 11, {"claude"}, claudeBin)); // a session below a maybe-session belongs to it
    // A helper alone is never an instance.
    s.add(process(20, 1, {"claude", "bg-pty-host"}, claudeBin));
    // A session below its own agent's engine or helper is a root; Codex's managed app
    // server is no instance at all.
    s.add(process(30, 1, {"codex", "app-server", "--managed-daemon"}, "/usr/local/bin/codex"));
    s.add(process(31, 30, {"codex"}, "/usr/local/bin/codex"));
    s.add(process(32, 30, {"codex", "app-server"}, "/usr/local/bin/codex"));
    s.add(process(33, 32, {"codex"}, "/usr/local/bin/codex"));
    // A session that is its own parent.
    s.add(process(40, 40, {"claude"}, claudeBin));
    EXPECT_EQ(summarise(s), (std::vector<Summary>{
                                {"claude", "session", 10, {10}},
                                {"claude", "maybeSession", 11, {11, 12}},
                                {"codex", "session", 31, {31}},
                                {"codex", "session", 33, {33}},
                                {"claude", "session", 40, {40}},
                            }));
}

// Codex's managed app server, started by the first client, serving every client and
// re-parented to pid 1 once that client quits: never an instance, never part of a client's,
// and neither is the sandbox wrapper it runs around a tool command.
TEST(AgentInstances, CodexManagedServerIsNoInstanceWhereverItRuns) {
    const std::string codexBin = "/usr/local/lib/node_modules/@openai/codex/vendor/x86_64-unknown-linux-musl/codex/codex";
    const std::string daemonBin = "/home/u/.codex/packages/app-server-daemon/0.60.0/codex";
    const auto table = [&](std::int32_t serverParent, bool withClients) {
        Sample s;
        if (withClients) s.add(process(10, 1, {"codex"}, codexBin));
        s.add(process(11, serverParent, {"codex", "app-server", "--managed-daemon"}, daemonBin));
        s.add(process(12, 11, {"codex", "app-server", "daemon", "pid-update-loop"}, daemonBin));
        s.add(process(13, 11, {"codex-linux-sandbox", "--sandbox-policy-cwd", "/w", "--", "bash"}, daemonBin));
        s.add(process(14, 13, {"bwrap", "--new-session"}, "/usr/bin/bwrap"));
        s.add(process(15, 14, {"codex-linux-sandbox", "--apply-seccomp-then-exec"}, daemonBin));
        s.add(process(16, 15, {"bash", "-lc", "make"}, "/usr/bin/bash"));
        if (withClients) s.add(process(20, 1, {"codex", "resume"}, codexBin));
        return s;
    };
    const std::vector<Summary> clients{{"codex", "session", 10, {10}}, {"codex", "session", 20, {20}}};
    EXPECT_EQ(summarise(table(10, true)), clients); // under the client that started it
    EXPECT_EQ(summarise(table(1, true)), clients);  // re-parented
    EXPECT_TRUE(summarise(table(1, false)).empty()); // no client left
}

TEST(AgentInstances, EnginesBelowEngines) {
    const std::string appServer =
        "/Applications/Codex.app/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex";
    const std::string cursor = "/usr/share/cursor/cursor";
    Sample s;
    s.add(process(10, 1, {"codex", "app-server"}, appServer));
    s.add(process(11, 10, {"sh"}, "/bin/sh")); // unmatched link between the two engines
    s.add(process(12, 11, {"codex", "app-server"}, appServer));
    s.add(process(20, 1, {cursor}, cursor));
    s.add(process(21, 20, {cursor, "--type=utility"}, cursor));
    s.add(process(22, 21, {"codex", "app-server"}, appServer)); // below another agent's engine
    // A loop of parents ends the walk: 31 → 30 → 31.
    s.add(process(30, 31, {"codex", "app-server"}, appServer));
    s.add(process(31, 30, {"zsh"}, "/bin/zsh"));
    // The parent is not listed (another user's process).
    s.add(process(40, 999, {"codex", "app-server"}, appServer));
    EXPECT_EQ(summarise(s), (std::vector<Summary>{
                                {"codex-desktop", "engine", 10, {10, 11, 12}},
                                {"cursor-desktop", "engine", 20, {20, 21}},
                                {"codex-desktop", "engine", 22, {22}},
                                {"codex-desktop", "engine", 30, {30, 31}},
                                {"codex-desktop", "engine", 40, {40}},
                            }));
}

TEST(AgentInstances, ParentLoopOfSessionsAndMissingMatchesEnd) {
    Sample s;
    s.add(process(10, 11, {"claude"}, claudeBin));
    s.add(process(11, 10, {"bash"}, "/usr/bin/bash"));
    s.add(process(12, 11, {"claude"}, claudeBin), "claude", AgentRole::session);
    EXPECT_EQ(summarise(s), (std::vector<Summary>{
                                {"claude", "session", 10, {10, 11}},
                                {"claude", "session", 12, {12}},
                            }));
    EXPECT_TRUE(AgentCatalog::instances({}, {}).empty());
}

} // namespace
} // namespace velkaro
