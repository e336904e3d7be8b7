/*
 * Builds the table of coding agents that processes are recognised by, and the word lists for
 * finding a tool behind a package launcher. A row starts from the desktop or the command-line
 * template, gets its own matchers and exclusions, and is then frozen as a shared constant object.
 * `standard` joins the rows once, desktop ones first, and both the lookup by id and the set of
 * command-line names read that result. The word lists are likewise made on first use and stay
 * unchanged, so references to them can be kept.
 */
#include "Detection/AgentCatalog.hpp"

#include <algorithm>
#include <memory>

namespace velkaro {
namespace {

namespace pm = process_matcher;
namespace ap = argument_pattern;

// From here on a row is constant and has shared ownership, so every change to it has to come
// before this call.
AgentDefinitionRef share(AgentDefinition definition) {
    return std::make_shared<const AgentDefinition>(std::move(definition));
}

// The template of the desktop rows. It sets no matchers or exclusions: a caller that wants its row
// to recognise a process adds them afterwards.
AgentDefinition desktopRow(std::string id, std::string displayName, AgentDefinition::Level level,
                           bool verified) {
    AgentDefinition row;
    row.id = std::move(id);
    row.displayName = std::move(displayName);
    row.level = level;
    row.kind = AgentDefinition::Kind::desktop;
    row.verified = verified;
    return row;
}

// With no `process`, an entry states only arguments, so it can cover a script or subcommand
// whatever executable runs it.
AgentExclusion exclusion(std::optional<ProcessMatcher> process, ArgumentPattern arguments, AgentRole role) {
    return AgentExclusion{std::move(process), std::move(arguments), role};
}

AgentDefinition codexDesktop() {
    // One executable serves two purposes, told apart by argument: with "app-server" it is the
    // agent, with "exec-server" a helper. Both entries use this one matcher, so a changed bundle
    // path is edited once.
    const ProcessMatcher appServer =
        pm::AppBundle{std::nullopt, "Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex"};
    AgentDefinition row =
        desktopRow("codex-desktop", "Codex", AgentDefinition::Level::state, /*verified=*/true);
    row.matchers = {AgentMatcher{appServer, ap::Contains{{"app-server"}}, {}}};
    row.exclusions = {
        exclusion(appServer, ap::Contains{{"exec-server"}}, AgentRole::helper),
        exclusion(pm::AppBundle{std::nullopt, "Contents/Resources/codex-cli/bin/codex-code-mode-host"},
                  ap::Any{}, AgentRole::helper),
    };
    return row;
}

// Antigravity on macOS, and its Linux build: the editor's own extension runs the language
// server "language_server_linux_x64" (or "_arm") from its bin folder, wherever the editor
// was installed (/usr/share/antigravity by the Debian package, or an unpacked archive).
// The editor's own processes are helpers: on macOS they run inside the application bundle
// and so are never taken for the command-line row "antigravity"; on Linux its executable
// is named like that row.
AgentDefinition antigravityDesktop() {
    AgentDefinition row =
        desktopRow("antigravity-desktop", "Antigravity", AgentDefinition::Level::activity, /*verified=*/true);
    // The Linux text starts below the install folder and stops before the architecture, so one
    // entry covers every install place and both the "_x64" and "_arm" servers.
    row.matchers = {
        AgentMatcher{pm::AppBundle{"Antigravity.app", "Contents/Resources/bin/language_server"}, ap::Any{}, {}},
        AgentMatcher{pm::ExecutableContains{"/resources/app/extensions/antigravity/bin/language_server_linux"},
                     ap::Any{}, {}},
    };
    row.exclusions = {
        exclusion(pm::ExecutableSuffix{"/usr/share/antigravity/antigravity"}, ap::Any{}, AgentRole::helper),
    };
    return row;
}

// Cursor on macOS, and its Linux build: installed under /usr/share/cursor by the Debian and
// RPM packages, and at the same place inside an AppImage's mount
// (/tmp/.mount_Cursor…/usr/share/cursor/cursor). On Linux the Electron helpers run the main
// binary itself with a "--type=…" argument, and the command-line launcher runs it as Node
// with cli.js; bundled tools (ripgrep) live under resources/.
AgentDefinition cursorDesktop() {
    AgentDefinition row =
        desktopRow("cursor-desktop", "Cursor", AgentDefinition::Level::state, /*verified=*/true);
    row.matchers = {
        AgentMatcher{pm::AppBundle{"Cursor.app", "Contents/MacOS/Cursor"}, ap::Any{}, {}},
        AgentMatcher{pm::ExecutableSuffix{"/usr/share/cursor/cursor"}, ap::Any{}, {}},
    };
    // The path alone cannot tell the Linux helpers from the editor: "/usr/share/cursor/cursor
    // --type=renderer" has the same executable as the main process, which the second matcher
    // accepts. Only the argument marks it as a helper, so each process type that is to be left out
    // needs an entry of its own.
    row.exclusions = {
        exclusion(std::nullopt, ap::AnySuffix{"/Contents/Resources/app/out/cli.js"}, AgentRole::helper),
        exclusion(pm::ExecutableContains{"/Cursor.app/Contents/Frameworks/"}, ap::Any{}, AgentRole::helper),
        exclusion(pm::ExecutableContains{"/Cursor.app/Contents/Resources/"}, ap::Any{}, AgentRole::helper),
        // Linux
        exclusion(std::nullopt, ap::AnySuffix{"/resources/app/out/cli.js"}, AgentRole::helper),
        exclusion(std::nullopt, ap::Contains{{"--type=zygote"}}, AgentRole::helper),
        exclusion(std::nullopt, ap::Contains{{"--type=renderer"}}, AgentRole::helper),
        exclusion(std::nullopt, ap::Contains{{"--type=gpu-process"}}, AgentRole::helper),
        exclusion(std::nullopt, ap::Contains{{"--type=utility"}}, AgentRole::helper),
        exclusion(pm::ExecutableContains{"/usr/share/cursor/resources/"}, ap::Any{}, AgentRole::helper),
        exclusion(pm::ExecutableSuffix{"/usr/share/cursor/chrome_crashpad_handler"}, ap::Any{},
                  AgentRole::helper),
    };
    return row;
}

// The last two rows are bare templates: they put an id, a name and a level in the catalog, but
// hold no matcher.
std::vector<AgentDefinitionRef> desktopDefinitions() {
    return {
        share(codexDesktop()),
        share(antigravityDesktop()),
        share(cursorDesktop()),
        share(desktopRow("claude-desktop", "Claude", AgentDefinition::Level::activity, /*verified=*/false)),
        share(desktopRow("t3-code", "T3 Code", AgentDefinition::Level::activity, /*verified=*/false)),
    };
}

// Starts from the command-line template, which already matches the process name "claude", and
// raises the level from activity to state. The background subcommands are listed with and without
// leading dashes, as `Leading` is given the exact first words. The "bg-spare" pair has a different
// role from the rest, since such a process may turn out to hold a session.
AgentDefinition claude() {
    AgentDefinition row = AgentCatalog::cli("claude", "Claude Code", std::nullopt, {}, /*verified=*/true);
    row.level = AgentDefinition::Level::state;
    // Added to the name matcher, not in place of it: this one goes by the executable's path, for a
    // binary kept under a versions folder.
    row.matchers.push_back(AgentMatcher{pm::Executable{"/claude/versions/", "claude"}, ap::Any{}, {}});
    row.exclusions = {
        exclusion(std::nullopt, ap::Leading{{"daemon", "run"}}, AgentRole::helper),
        exclusion(std::nullopt, ap::Leading{{"bg-pty-host"}}, AgentRole::helper),
        exclusion(std::nullopt, ap::Leading{{"--bg-pty-host"}}, AgentRole::helper),
        exclusion(std::nullopt, ap::Leading{{"bg-spare"}}, AgentRole::helperMaybeSession),
        exclusion(std::nullopt, ap::Leading{{"--bg-spare"}}, AgentRole::helperMaybeSession),
    };
    return row;
}

// The order of the exclusions matters. The arguments "app-server --managed-daemon" fit both the
// engine entry and the plain "app-server" entry below it; were the two swapped, the managed server
// would become a helper. A new, narrower entry therefore belongs above the wider one it overlaps.
AgentDefinition codex() {
    AgentDefinition row = AgentCatalog::cli("codex", "Codex", std::nullopt, {}, /*verified=*/true);
    row.level = AgentDefinition::Level::state;
    // The first that applies decides: a managed app server is an engine, any other a helper.
    // The managed server is shared by all Codex clients of the user and outlives them: the
    // hook command records its hooks' events under it, but it never forms an instance of its
    // own (see `instances`). The sandbox wrapper it runs around a tool command is a helper.
    row.exclusions = {
        exclusion(pm::Name{"codex-code-mode-host"}, ap::Any{}, AgentRole::helper),
        exclusion(pm::Name{"codex-linux-sandbox"}, ap::Any{}, AgentRole::helper),
        exclusion(std::nullopt, ap::Contains{{"app-server", "--managed-daemon"}}, AgentRole::engine),
        exclusion(std::nullopt, ap::Contains{{"app-server"}}, AgentRole::helper),
        exclusion(std::nullopt, ap::Contains{{"exec-server"}}, AgentRole::helper),
    };
    return row;
}

std::vector<AgentDefinitionRef> cliDefinitions() {
    using Names = std::vector<std::string>;
    // Adds default arguments to `AgentCatalog::cli`, so that a plain row needs only an id and a
    // display name. Without names, the id itself is the process name to match.
    const auto cli = [](std::string id, std::string displayName, std::optional<Names> names = std::nullopt,
                        std::vector<ArgumentPattern> unless = {}, bool verified = false) {
        return AgentCatalog::cli(std::move(id), std::move(displayName), std::move(names), std::move(unless),
                                 verified);
    };
    // Other programs share the names of some agents, and these patterns keep them out. With this
    // one, "copilot deploy" is not taken for the agent, though its process name fits.
    const std::vector<ArgumentPattern> copilotUnless{
        ap::FirstIsOne{{"env", "svc", "job", "task", "pipeline", "storage", "secret", "deploy"}}};
    // The words are commands and database names of a migration tool also called goose. Its command
    // line can begin with an option such as "-dir" instead of a command, which a test of the first
    // argument would miss; hence the second pattern.
    const std::vector<ArgumentPattern> gooseUnless{
        ap::FirstIsOne{{"up",      "up-by-one", "up-to",  "down",     "down-to",  "redo",
                        "reset",   "status",    "create", "fix",      "validate", "postgres",
                        "mysql",   "sqlite3",   "mssql",  "redshift", "tidb",     "clickhouse",
                        "vertica", "ydb",       "turso",  "starrocks"}},
        ap::Contains{{"-dir"}},
    };
    // A small text editor is also called kilo. A command line that is just one text file, such as
    // "kilo notes.txt", is taken as the editor's.
    const std::vector<ArgumentPattern> kiloUnless{ap::OneFile{AgentCatalog::textFileExtensions()}};

    // Each row is shared as soon as it is made: a braced list of rows would be copied whole.
    std::vector<AgentDefinitionRef> shared;
    // Takes the row by value and moves it on, so its strings and matchers are not copied again.
    // Rows keep the order of these calls, and each id must be new to the catalog, because a lookup
    // by id stops at the first match.
    const auto add = [&](AgentDefinition row) { shared.push_back(share(std::move(row))); };
    add(claude());
    add(codex());
    add(cli("aider", "Aider"));
    add(cli("aider-desk", "AiderDesk"));
    add(cli("amp", "Amp"));
    add(cli("antigravity", "Antigravity"));
    add(cli("augment", "Augment"));
    add(cli("cline", "Cline"));
    add(cli("cn", "Continue"));
    add(cli("codearts-agent", "CodeArts Agent"));
    add(cli("codebuddy", "CodeBuddy"));
    add(cli("codemaker", "CodeMaker"));
    add(cli("codestudio", "CodeStudio"));
    add(cli("command-code", "Command Code"));
    add(cli("copilot", "GitHub Copilot", std::nullopt, copilotUnless));
    add(cli("crush", "Crush"));
    add(cli("cursor-agent", "Cursor CLI"));
    add(cli("deepagents", "Deep Agents"));
    add(cli("devin", "Devin"));
    add(cli("dexto", "Dexto"));
    add(cli("droid", "Droid", std::nullopt, {}, /*verified=*/true));
    add(cli("firebender", "Firebender"));
    add(cli("forgecode", "ForgeCode"));
    add(cli("gemini", "Gemini CLI", Names{"gemini", "gemini-cli"}));
    add(cli("goose", "Goose", std::nullopt, gooseUnless));
    add(cli("grok", "Grok", std::nullopt, {}, /*verified=*/true));
    add(cli("hermes-agent", "Hermes Agent"));
    add(cli("iflow-cli", "iFlow CLI"));
    add(cli("junie", "Junie"));
    add(cli("kilo", "Kilo Code", std::nullopt, kiloUnless));
    add(cli("kiro-cli", "Kiro CLI"));
    add(cli("mcpjam", "MCPJam"));
    add(cli("mistral-vibe", "Mistral Vibe"));
    add(cli("neovate", "Neovate"));
    add(cli("opencode", "opencode", std::nullopt, {}, /*verified=*/true));
    add(cli("openclaw", "OpenClaw"));
    add(cli("openhands", "OpenHands"));
    add(cli("pi", "Pi"));
    add(cli("pochi", "Pochi"));
    add(cli("qoder", "Qoder"));
    add(cli("qwen-code", "Qwen Code", Names{"qwen", "qwen-code"})); // its package installs "qwen"
    add(cli("rovodev", "Rovo Dev"));
    add(cli("tabnine-cli", "Tabnine CLI"));
    add(cli("trae", "Trae", Names{"trae", "trae-cn"}));
    add(cli("windsurf", "Windsurf"));
    add(cli("zencoder", "Zencoder"));
    return shared;
}

} // namespace

// The first call builds the catalog; the language makes other threads wait for it to finish.
// Nothing that builds a row may call this function or `cliNames`, since entering the
// initialisation of a static local again from within itself is undefined.
const AgentCatalog& AgentCatalog::standard() {
    static const AgentCatalog catalog = [] {
        AgentCatalog made;
        made.definitions = desktopDefinitions();
        // The loop keeps the returned vector alive until it ends, so its pointers can be moved out
        // instead of copied.
        for (auto& row : cliDefinitions())
            made.definitions.push_back(std::move(row));
        return made;
    }();
    return catalog;
}

// Collected from the rows, so a new command-line row shows up here without a second list to
// maintain. Process names are used instead of ids because the two can differ: the row "trae" also
// goes by "trae-cn". Desktop rows are skipped.
const std::set<std::string>& AgentCatalog::cliNames() {
    static const std::set<std::string> names = [] {
        std::set<std::string> made;
        for (const auto& definition : standard().definitions) {
            if (definition->kind != AgentDefinition::Kind::cli) continue;
            for (auto& name : definition->processNames())
                made.insert(std::move(name));
        }
        return made;
    }();
    return names;
}

// Compares ids exactly, one row after another, and gives null for an unknown id, so callers must
// test the result. The returned reference shares ownership of the row.
AgentDefinitionRef AgentCatalog::definition(std::string_view id) const {
    const auto found = std::ranges::find_if(definitions, [&](const auto& row) { return row->id == id; });
    return found == definitions.end() ? nullptr : *found;
}

// The template of the command-line rows, with one matcher for each process name and a copy of
// `unless` in each, so an exception holds whichever name was used. The level begins at activity;
// `claude` and `codex` raise it afterwards.
AgentDefinition AgentCatalog::cli(std::string id, std::string displayName,
                                  std::optional<std::vector<std::string>> names,
                                  std::vector<ArgumentPattern> unless, bool verified) {
    AgentDefinition row;
    row.id = std::move(id);
    row.displayName = std::move(displayName);
    row.level = AgentDefinition::Level::activity;
    row.kind = AgentDefinition::Kind::cli;
    row.verified = verified;
    // The fallback reads `row.id` because `id` has already been moved from. Given names replace
    // the id and do not add to it: "qwen-code" has to be in its own list beside "qwen" to be
    // matched. An empty list would leave the row without matchers.
    const std::vector<std::string> processNames =
        names ? std::move(*names) : std::vector<std::string>{row.id};
    for (const auto& name : processNames)
        row.matchers.push_back(AgentMatcher{pm::Name{name}, ap::Any{}, unless});
    return row;
}

// Written in lower case and without the dot. The row for "kilo" copies this set when the catalog
// is built.
const std::set<std::string>& AgentCatalog::textFileExtensions() {
    static const std::set<std::string> extensions{
        "c",    "h",   "cc",   "cpp",  "hpp",  "txt", "md",  "py",  "js",   "ts",
        "json", "yml", "yaml", "toml", "sh",   "rb",  "go",  "rs",  "java", "swift",
        "conf", "cfg", "ini",  "log",  "html", "css", "sql", "xml", "csv"};
    return extensions;
}

// Bare names: a path such as "/bin/zsh" or a login shell's "-zsh" has to be reduced to "zsh"
// before it is looked up here.
const std::set<std::string>& AgentCatalog::cursorShells() {
    static const std::set<std::string> shells{"sh",  "bash", "zsh", "fish", "dash",
                                              "ksh", "tcsh", "csh", "nu",   "pwsh"};
    return shells;
}

// For each launcher, the word sequences that may stand between it and the tool it starts. The one
// empty sequence of "npx" means the tool follows directly, as in "npx cline"; it is not the same
// as an empty list, which would allow no form at all. "uv" has two forms, "uv tool run aider" and
// "uv run aider", and the first must be matched as two words in a row.
const std::map<std::string, std::vector<std::vector<std::string>>>& AgentCatalog::launchers() {
    static const std::map<std::string, std::vector<std::vector<std::string>>> table{
        {"npx", {{}}},
        {"pnpx", {{}}},
        {"bunx", {{}}},
        {"uvx", {{}}},
        {"bun", {{"run"}, {"x"}}},
        {"deno", {{"run"}}},
        {"pnpm", {{"dlx"}, {"exec"}}},
        {"yarn", {{"dlx"}}},
        {"npm", {{"exec"}}},
        {"uv", {{"tool", "run"}, {"run"}}},
        {"pipx", {{"run"}}},
    };
    return table;
}

// Flags whose value is the next argument, so both must be passed over to reach the tool. In "uvx
// --python 3.12 aider", skipping only the flag would leave "3.12" as the tool's name. The set is
// common to all launchers; where one of them uses a flag without a value, `launcherSwitches` has
// to say so.
const std::set<std::string>& AgentCatalog::launcherValuedFlags() {
    static const std::set<std::string> flags{"-p",
                                             "--package",
                                             "--from",
                                             "--with",
                                             "--with-editable",
                                             "--with-requirements",
                                             "--python",
                                             "--spec",
                                             "-c",
                                             "--call",
                                             "--config",
                                             "--cwd",
                                             "--filter",
                                             "--import-map",
                                             "--lock",
                                             "--index-url",
                                             "--directory",
                                             "--project",
                                             "--env-file",
                                             "-w",
                                             "--workspace",
                                             "--prefix",
                                             "-C",
                                             "--dir",
                                             "--extra",
                                             "--no-extra",
                                             "--group",
                                             "--no-group",
                                             "--only-group",
                                             "--index",
                                             "--default-index",
                                             "--extra-index-url",
                                             "--find-links",
                                             "--constraints",
                                             "--overrides",
                                             "--build-constraints",
                                             "--config-file",
                                             "--config-setting",
                                             "--cache-dir",
                                             "--python-preference",
                                             "--python-platform",
                                             "--resolution",
                                             "--prerelease",
                                             "--exclude-newer",
                                             "--fork-strategy",
                                             "--index-strategy",
                                             "--keyring-provider",
                                             "--link-mode",
                                             "--allow-insecure-host",
                                             "--refresh-package",
                                             "--reinstall-package",
                                             "--upgrade-package",
                                             "--no-binary-package",
                                             "--no-build-package",
                                             "--pip-args",
                                             "--registry",
                                             "--userconfig",
                                             "--cache",
                                             "--loglevel",
                                             "--reporter",
                                             "--workspace-concurrency",
                                             "--loader",
                                             "--preload",
                                             "--define",
                                             "--port",
                                             "--log-level",
                                             "--location",
                                             "--seed"};
    return flags;
}

// Exceptions to `launcherValuedFlags`, by launcher: here the flag stands alone. In "npm exec -w
// web cline" the word "web" belongs to "-w", but in "pnpm -w exec cline" the word after it is
// already the subcommand, and passing over it would lose "exec". Both flags are also in the common
// set, so this table has to be consulted as well.
const std::map<std::string, std::set<std::string>>& AgentCatalog::launcherSwitches() {
    static const std::map<std::string, std::set<std::string>> table{{"pnpm", {"-w"}},
                                                                    {"deno", {"--env-file"}}};
    return table;
}

} // namespace velkaro
