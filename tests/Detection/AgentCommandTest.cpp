/*
 * Checks how AgentCatalog::command splits one process row into lower-case names, the arguments
 * left after them, and whether an interpreter runs a script. A table of command lines covers
 * launchers such as npx and uv, interpreters, and plain programs. One loop builds a row from each
 * case and compares the three results. The cases share nothing, so one can be added anywhere in
 * the table.
 */
#include "Detection/AgentCatalog.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using Strings = std::vector<std::string>;

TEST(AgentCommand, Normalisation) {
    struct Case {
        Strings arguments;
        // Its file name comes last among the names, unless it is there already: python3 run from
        // /usr/bin/python3.11 adds python3.11, but node run from /usr/bin/node adds nothing. An
        // empty path adds no name, and with no arguments the path's name is the only one.
        std::string executable;
        Strings names;
        // What follows the last name found on the command line. Flags skipped on the way to it are
        // dropped, such as -p some-pkg before codex, but where nothing launched is found they
        // stay, as in yarn's -w dlx foo.
        Strings rest;
        // True only if the executable itself is an interpreter and a script, module or package was
        // found for it: python3 -c has none, and /opt/custom/runtime does not count even though
        // the first argument is node.
        bool interpreted;
    };
    // clang-format off
    const std::vector<Case> cases{
        // Launchers.
        {{"node", "/usr/local/bin/npx", "claude", "--resume"}, "/usr/bin/node", {"node", "npx", "claude"}, {"--resume"}, true},
        {{"npx", "-p", "some-pkg", "codex", "exec"}, "/usr/bin/node", {"npx", "codex", "node"}, {"exec"}, true},
        // Not a bin folder: nothing launched, so npx's own interpreter names the script.
        {{"npx", "./local/script.js"}, "/usr/bin/node", {"npx", "script.js", "node"}, {}, true},
        {{"npx", "./node_modules/.bin/codex"}, "/usr/bin/node", {"npx", "codex", "node"}, {}, true},
        {{"npx", "-y", "@anthropic-ai/claude-code@1.0.3", "-p", "hi"}, "/usr/bin/node", {"npx", "claude-code", "node"}, {"-p", "hi"}, true},
        {{"uv", "tool", "run", "aider", "--yes"}, "/usr/bin/uv", {"uv", "aider"}, {"--yes"}, false},
        {{"uv", "run", "--with", "x", "openhands"}, "/usr/bin/uv", {"uv", "openhands"}, {}, false},
        {{"pnpm", "-w", "dlx", "foo"}, "/usr/bin/node", {"pnpm", "foo", "node"}, {}, true},  // -w: a switch for pnpm
        {{"yarn", "-w", "dlx", "foo"}, "/usr/local/bin/yarn", {"yarn"}, {"-w", "dlx", "foo"}, false}, // -w takes "dlx"
        {{"deno", "run", "--env-file", "npm:Gemini-CLI"}, "/usr/bin/deno", {"deno", "gemini-cli"}, {}, true},
        {{"bun", "x", "jsr:@scope/tool@2", "a"}, "/usr/bin/bun", {"bun", "tool"}, {"a"}, true},
        {{"npx", "scripts/agent"}, "/usr/local/bin/npx", {"npx"}, {"scripts/agent"}, false}, // not a bin folder
        // Interpreters.
        {{"python3", "-m", "aider.main", "--model", "x"}, "/usr/bin/python3.11", {"python3", "aider", "python3.11"}, {"--model", "x"}, true},
        {{"python3", "-X", "dev", "/opt/bin/openhands"}, "/usr/bin/python3", {"python3", "openhands"}, {}, true},
        {{"python3", "-c", "import x"}, "/usr/bin/python3", {"python3"}, {"-c", "import x"}, false},
        {{"node", "-e", "console.log(1)"}, "/usr/bin/node", {"node"}, {"-e", "console.log(1)"}, false},
        {{"node", "--require", "hook.js", "/usr/lib/node_modules/gemini/cli.js", "--yolo"}, "/usr/bin/node", {"node", "cli.js"}, {"--yolo"}, true},
        {{"node", "/home/u/.npm/_npx/1/node_modules/.bin/pnpm", "dlx", "codex", "-q"}, "/usr/bin/node", {"node", "pnpm", "codex"}, {"-q"}, true},
        {{"ruby", "-I", "lib", "bin/kilo"}, "/usr/bin/ruby", {"ruby", "kilo"}, {}, true},
        // The executable is the interpreter although the first argument is not.
        {{"goose", "/opt/goose/main.py", "session"}, "/usr/bin/python3", {"goose", "main.py", "python3"}, {"session"}, true},
        // The interpreter is the first argument but the executable is not one: not interpreted.
        {{"node", "/opt/x/claude"}, "/opt/custom/runtime", {"node", "claude", "runtime"}, {}, false},
        // Plain programs.
        {{"claude", "--resume"}, "/home/u/.local/bin/claude", {"claude"}, {"--resume"}, false},
        {{"/opt/Tools/Claude"}, "/opt/tools/other", {"claude", "other"}, {}, false},
        {{}, "/usr/bin/codex", {"codex"}, {}, false},
        {{"codex"}, "", {"codex"}, {}, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        ProcessInfoRow row;
        row.arguments = c.arguments;
        row.executablePath = c.executable;
        std::string trace;
        for (const auto& argument : c.arguments)
            trace += argument + " ";
        // Names the failing case by its command line, since the cases have no names of their own.
        SCOPED_TRACE(trace + "/ " + c.executable);
        const auto command = AgentCatalog::command(row);
        EXPECT_EQ(command.names, c.names);
        EXPECT_EQ(command.arguments, c.rest);
        EXPECT_EQ(command.interpreted, c.interpreted);
    }
}

} // namespace
} // namespace velkaro
