/*
 * Checks the table of agents that can be given hooks, the shell command and JavaScript texts built
 * for them, and the stored earlier plug-in texts. Most tests build a text for a fixed install
 * folder and compare it with a literal or a golden file. One test goes further and runs each
 * plug-in text in node against a recording script in a temporary folder. The last two cover how a
 * version number is read from a text and which versions the history can still produce.
 */
#include "Detection/Hooks/HookCatalog.hpp"

#include "Detection/Hooks/HookEvents.hpp"
#include "GoldenFiles.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/Places.hpp"
#include "Support/HangGuard.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace velkaro {
namespace {

// The golden files and the literals below spell this path out, so changing it means changing them
// too. The string comparisons need nothing to exist there.
const std::filesystem::path installFolder = "/opt/agent-zumbrel";

// Throws for an unknown id, so a mistyped one fails its test with the id in the message.
const HookCatalogEntry& entry(std::string_view id) {
    const HookCatalogEntry* found = HookCatalog::entry(id);
    if (!found) throw std::runtime_error("no catalog entry " + std::string(id));
    return *found;
}

TEST(HookCatalog, ListsTheSixHookAgentsInOrderWithTheirFiles) {
    // A vector of pairs keeps the order, so an entry that moves fails the comparison just as a
    // changed path does.
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& item : HookCatalog::entries())
        listed.emplace_back(item.id, item.configPath);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"claude", ".claude/settings.json"},
        {"codex", ".codex/hooks.json"},
        {"droid", ".factory/settings.json"},
        {"opencode", ".config/opencode/plugins/agent-zumbrel.js"},
        {"pi", ".pi/agent/extensions/agent-zumbrel.js"},
        {"cursor", ".cursor/hooks.json"},
    };
    EXPECT_EQ(listed, expected);
    // Every entry has event rules, so every install writes something.
    for (const auto& item : HookCatalog::entries()) {
        SCOPED_TRACE(item.id);
        EXPECT_TRUE(HookEvents::rules().contains(item.id));
    }
    EXPECT_EQ(entry("cursor").format, HookCatalogEntry::Format::jsonFlatHooks({"hooks"}));
    EXPECT_EQ(entry("pi").format, HookCatalogEntry::Format::pluginFile());
    EXPECT_TRUE(entry("cursor").adds.empty());
    EXPECT_EQ(entry("pi").benefit.back(), 'g'); // no full stop
}

TEST(HookCatalog, CommandRunsTheInstalledHookCommandAndAlwaysSucceeds) {
    // The line ends with status 0 whatever happens. If the command is missing, the -x test fails,
    // the part after && is skipped and true runs; if the command runs and fails, true runs as
    // well.
    EXPECT_EQ(HookCatalog::command("claude", "Stop", installFolder),
              "[ -x '/opt/agent-zumbrel/bin/VelkaroHook' ] && '/opt/agent-zumbrel/bin/VelkaroHook' claude "
              "Stop v=1 || true");
    // A single quote can't stand inside single quotes, so each one closes the string, adds an
    // escaped quote and opens it again: o'brien becomes o'\''brien. The space needs nothing more,
    // as it is already inside quotes.
    EXPECT_EQ(HookCatalog::command("cursor", "stop", "/home/o'brien/agent zumbrel"),
              "[ -x '/home/o'\\''brien/agent zumbrel/bin/VelkaroHook' ] && "
              "'/home/o'\\''brien/agent zumbrel/bin/VelkaroHook' cursor stop v=1 || true");
    EXPECT_NE(HookCatalog::command("codex", "Stop", installFolder).find(HookCatalog::marker),
              std::string::npos);
}

TEST(HookCatalog, PluginTextsMatchTheirGoldenFiles) {
    using testing::expectGolden;
    const auto plugins = testing::hookFixtures() / "Plugins";
    // The number in a golden file's name is the version its text carries. The current texts are
    // opencode's third and Pi's second; the earlier ones come from the history, where value()
    // throws if a version is not stored.
    expectGolden(plugins / "opencode-v3.js", HookCatalog::pluginSource(installFolder));
    expectGolden(plugins / "pi-v2.js", HookCatalog::piExtensionSource(installFolder));
    // Texts that earlier versions wrote must never change by a byte.
    expectGolden(plugins / "opencode-v1.js",
                 HookPluginHistory::source(entry("opencode"), 1, installFolder).value());
    expectGolden(plugins / "opencode-v2.js",
                 HookPluginHistory::source(entry("opencode"), 2, installFolder).value());
    expectGolden(plugins / "pi-v1.js", HookPluginHistory::source(entry("pi"), 1, installFolder).value());
}

TEST(HookCatalog, PluginTextsDependOnlyOnTheHookCommandsPath) {
    const std::string here = HookCatalog::pluginSource(installFolder);
    EXPECT_EQ(HookCatalog::pluginSource(installFolder), here);
    // A folder with quotes and a space gives a path that must be escaped in the JavaScript string.
    // Putting the usual line back must then give the same text byte for byte. Only one occurrence
    // is replaced, so a second use of the path elsewhere in the text would show up as a
    // difference.
    std::string elsewhere = HookCatalog::pluginSource("/srv/a \"b\"");
    const std::string oldLine = "const hook = \"/opt/agent-zumbrel/bin/VelkaroHook\";";
    const std::string newLine = "const hook = \"/srv/a \\\"b\\\"/bin/VelkaroHook\";";
    // Must stop the test here: with npos as the position, replace would throw instead of showing
    // what was missing.
    ASSERT_NE(elsewhere.find(newLine), std::string::npos);
    elsewhere.replace(elsewhere.find(newLine), newLine.size(), oldLine);
    EXPECT_EQ(elsewhere, here);

    for (const auto& text : {here, HookCatalog::piExtensionSource(installFolder)}) {
        EXPECT_TRUE(text.starts_with("// agent-zumbrel-hook v="));
        EXPECT_NE(
            text.find("// Written by agent zumbrel. Turn it off in agent zumbrel > Preferences > Agents.\n"),
            std::string::npos);
    }
    EXPECT_NE(HookCatalog::piExtensionSource(installFolder).find("Symbol.for(\"agent-zumbrel.pi.v2\")"),
              std::string::npos);
}

// The plug-in texts are JavaScript that opencode and Pi load. Each one, current and earlier,
// is loaded by node and driven by a stand-in host (Fixtures/plugin-harness.mjs) whose hook
// command is a script that records every call: which events reach it, with which
// arguments and body, in which order, and what happens to one that hangs.
TEST(HookCatalog, PluginTextsBehaveInTheirHost) {
    const std::filesystem::path node = "/usr/bin/node";
    if (!std::filesystem::exists(node)) GTEST_SKIP() << "no node; scripts/setup-debian installs it";
    struct Case {
        std::string host;
        int version;
        // A function rather than a finished text, because the folder is known only once the case
        // has its temporary directory.
        std::function<std::string(const std::filesystem::path&)> text;
    };
    auto earlier = [](std::string id, int version) {
        // Captures by value, since id and version are gone by the time the returned function is
        // called.
        return [=](const std::filesystem::path& folder) {
            return HookPluginHistory::source(entry(id), version, folder).value();
        };
    };
    const Case cases[] = {
        {"opencode", 1, earlier("opencode", 1)},
        {"opencode", 2, earlier("opencode", 2)},
        {"opencode", 3, [](const auto& folder) { return HookCatalog::pluginSource(folder); }},
        {"pi", 1, earlier("pi", 1)},
        {"pi", 2, [](const auto& folder) { return HookCatalog::piExtensionSource(folder); }},
    };
    for (const auto& [host, version, text] : cases) {
        SCOPED_TRACE(host + " v" + std::to_string(version));
        // A new directory for each case, so that no calls.log or hang file is left over from the
        // one before.
        testing::TempDir scratch;
        const std::string folderName = "agent \"zumbrel\" o'k"; // quoted in JavaScript, never in a shell
        const std::filesystem::path folder = scratch / folderName;
        const std::filesystem::path hook = hookCommandPath(folder);
        // A file named hang- plus the second argument, next to the script, makes that call hang.
        // It records its process id first, and exec keeps that id for the sleep, so hung.pid names
        // the process that really hangs. Any other call reads its whole input and appends one line
        // to calls.log: the arguments, a tab and the body.
        scratch.write(folderName + "/bin/VelkaroHook",
                      "#!/bin/sh\n"
                      "dir=$(dirname \"$0\")\n"
                      "if [ -e \"$dir/hang-$2\" ]; then echo $$ > \"$dir/hung.pid\"; exec sleep 3600; fi\n"
                      "body=$(cat)\n"
                      "printf '%s\\t%s\\n' \"$*\" \"$body\" >> \"$dir/calls.log\"\n");
        // The script is started by its path, so it needs the execute bit.
        std::filesystem::permissions(hook, std::filesystem::perms(0755));
        // The .mjs ending makes node load the text as an ES module.
        const auto plugin = scratch.write("agent-zumbrel.mjs", text(folder));
        // The harness's own waits end first, so that it says what it waited for.
        const auto result =
            runCommand({node.string(), (testing::hookFixtures() / "plugin-harness.mjs").string(), host,
                        std::to_string(version), plugin.string(), hook.string(),
                        std::to_string(testing::hangGuardSeconds)},
                       /*timeoutSeconds=*/2 * testing::hangGuardSeconds);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->exitStatus, 0) << result->output;
        // The whole output must match, so a stray line fails the case even when the exit status is
        // 0.
        EXPECT_EQ(result->output, "ok\n");
    }
}

TEST(HookPluginHistory, VersionIsReadFromTheFirstLineOnly) {
    struct Case {
        std::string text;
        std::optional<int> version;
    };
    // Everything after "v=" up to the end of the line or text must be a number in range. So "12"
    // without a line break counts, while an empty value, "2a", "-2" and a number too big for int
    // give nothing. A marker on the second line is not looked at.
    const Case cases[] = {
        {"// agent-zumbrel-hook v=3\nconst x = 1;\n", 3},
        {"// agent-zumbrel-hook v=12", 12},
        {"// agent-zumbrel-hook v=\n", std::nullopt},
        {"// agent-zumbrel-hook v=2a\n", std::nullopt},
        {"// agent-zumbrel-hook v=-2\n", std::nullopt},
        {"// agent-zumbrel-hook v=99999999999999999999\n", std::nullopt},
        {"\n// agent-zumbrel-hook v=3\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, version] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(HookPluginHistory::version(text), version);
    }
    // Ties the marker inside each current text to its constant, so that raising one without the
    // other fails.
    EXPECT_EQ(HookPluginHistory::version(HookCatalog::pluginSource(installFolder)),
              HookCatalog::pluginVersion);
    EXPECT_EQ(HookPluginHistory::version(HookCatalog::piExtensionSource(installFolder)),
              HookCatalog::piExtensionVersion);
}

TEST(HookPluginHistory, HoldsOnlyTheEarlierVersions) {
    struct Case {
        std::string id;
        int version;
        bool stored;
    };
    // The current versions, opencode 3 and Pi 2, are not in the history, and neither is one still
    // to come, such as opencode 4. Agents set up through a JSON file have no stored texts at all.
    const Case cases[] = {
        {"opencode", 1, true}, {"opencode", 2, true}, {"opencode", 3, false}, {"opencode", 4, false},
        {"pi", 1, true},       {"pi", 2, false},      {"claude", 1, false},   {"cursor", 1, false},
    };
    for (const auto& [id, version, stored] : cases) {
        SCOPED_TRACE(id + " v" + std::to_string(version));
        const auto text = HookPluginHistory::source(entry(id), version, installFolder);
        ASSERT_EQ(text.has_value(), stored);
        if (text) {
            // A text stored under the wrong number would be caught here, as its own first line
            // must give the version it was asked for by.
            EXPECT_EQ(HookPluginHistory::version(*text), version);
        }
    }
}

} // namespace
} // namespace velkaro
