// Command normalisation: the names a process may be known by and the arguments that
// follow the program it runs, through package launchers and script interpreters.
#include "Detection/AgentCatalog.hpp"
#include "Platform/Text.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <span>
#include <string_view>

namespace velkaro {
namespace {


// The tests run one after the other, so "npm:jsr:tool" loses both prefixes, while "jsr:npm:tool"
// loses just the first.
std::string_view withoutRegistryPrefix(std::string_view text) {
    if (text.starts_with("npm:")) text.remove_prefix(4);
    if (text.starts_with("jsr:")) text.remove_prefix(4);
    return text;
}

// Expects a lower-cased name. Prefix tests let versioned names such as "python3.12" through; the
// other names must match exactly, so "node20" does not count.
bool isInterpreter(std::string_view name) {
    return name == "node" || name == "bun" || name == "deno" || name == "ruby" ||
           name.starts_with("python") || name.starts_with("pypy");
}

using Arguments = std::vector<std::string>;

// Index 0 of an empty list is allowed and yields an empty list, which command() relies on for a
// process without arguments.
Arguments after(const Arguments& arguments, std::size_t index) {
    return index + 1 < arguments.size()
               ? Arguments(arguments.begin() + static_cast<std::ptrdiff_t>(index) + 1, arguments.end())
               : Arguments{};
}

// A launcher's argument that can name the command it runs: a scoped package, a bare
// name, or a path into a bin folder.
bool isCommandTarget(std::string_view text) {
    text = withoutRegistryPrefix(text);
    // Must come before the slash test: "@scope/tool" contains a slash and would otherwise be
    // judged as a path and refused.
    if (text.starts_with('@')) return true;
    if (text.find('/') == std::string_view::npos) return true;
    std::vector<std::string_view> parts;
    // Empty parts are dropped, so doubled slashes do no harm. "./node_modules/.bin/tool" gives
    // ".", "node_modules", ".bin" and "tool", and the part before the last decides.
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('/', at), text.size());
        if (end > at) parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (parts.size() < 2) return false;
    const std::string_view folder = parts[parts.size() - 2];
    return folder == "bin" || folder == ".bin";
}

// The name a launched command or script is known by: its base name without a registry
// prefix or a version suffix ("claude-code@1.2" is "claude-code"), lower-cased.
std::string targetName(std::string_view text) {
    text = withoutRegistryPrefix(baseName(text));
    // The last "@" starts the version, but one at position 0 belongs to the name and stays.
    if (const std::size_t at = text.rfind('@'); at != std::string_view::npos && at > 0)
        text = text.substr(0, at);
    return lowercased(text);
}

struct Found {
    std::string name;
    Arguments arguments; // after the launched command or script
};

// Finds the command a launcher runs by matching its word sequences against the positional
// arguments. Gives nothing for an unknown launcher, when no sequence fits, or when the candidate
// is no command target.
std::optional<Found> launched(const std::string& launcher, const Arguments& arguments) {
    const auto& launchers = AgentCatalog::launchers();
    const auto entry = launchers.find(launcher);
    if (entry == launchers.end()) return std::nullopt;
    const auto& valued = AgentCatalog::launcherValuedFlags();
    const auto& switchTable = AgentCatalog::launcherSwitches();
    const auto switches = switchTable.find(launcher);
    const auto takesValue = [&](const std::string& option) {
        // The launcher's own switches win over the shared table, since one spelling can take a
        // value for one launcher and none for another.
        if (switches != switchTable.end() && switches->second.contains(option)) return false;
        return valued.contains(option);
    };

    std::vector<std::size_t> positional; // indexes of the first three positional arguments
    // Three positionals cover a sequence of up to two words plus the command; a longer sequence
    // could never match here.
    for (std::size_t i = 0; i < arguments.size() && positional.size() < 3; ++i) {
        if (!arguments[i].starts_with('-')) {
            positional.push_back(i);
        } else if (takesValue(arguments[i])) {
            // Without this skip the option's value would be taken for a positional argument.
            ++i; // and its value
        }
    }
    for (const auto& sequence : entry->second) {
        // One positional must remain after the sequence to be the command.
        if (sequence.size() >= positional.size()) continue;
        const bool equal = std::ranges::equal(
            sequence, std::span(positional).first(sequence.size()),
            [&](const std::string& word, std::size_t index) { return word == arguments[index]; });
        if (!equal) continue;
        // For a sequence of "exec" and arguments "exec --quiet tool run", with "--quiet" taking no
        // value, the positionals are 0, 2 and 3; the candidate is 2, "tool", and "run" is left as
        // its arguments.
        const std::size_t candidate = positional[sequence.size()];
        // The first sequence that fits decides: a refused target ends the search, and later
        // sequences are not tried.
        if (!isCommandTarget(arguments[candidate])) return std::nullopt;
        return Found{targetName(arguments[candidate]), after(arguments, candidate)};
    }
    return std::nullopt;
}

struct InterpreterFlags {
    std::set<std::string> valued;
    std::set<std::string> inlineProgram;
};

const InterpreterFlags& flags(std::string_view interpreter) {
    static const InterpreterFlags node{{"-r", "--require", "--import", "--loader", "--experimental-loader",
                                        "-C", "--conditions", "--inspect-port", "--title"},
                                       {"-e", "--eval", "-p", "--print"}};
    static const InterpreterFlags bun{{"-r", "--preload", "--cwd", "-c", "--config", "--define", "-d"},
                                      {"-e", "--eval", "-p", "--print"}};
    static const InterpreterFlags deno{
        {"-c", "--config", "--import-map", "--lock", "--cert", "-L", "--log-level"}, {}};
    static const InterpreterFlags ruby{{"-I", "-r", "-C", "-E"}, {"-e"}};
    static const InterpreterFlags python{{"-W", "-X", "-Q"}, {"-c"}};
    if (interpreter == "node") return node;
    if (interpreter == "bun") return bun;
    if (interpreter == "deno") return deno;
    if (interpreter == "ruby") return ruby;
    // The fallback serves the versioned python and pypy names, which have no exact spelling to
    // compare.
    return python;
}

// The script an interpreter runs, or for python "-m" the module's top package.
std::optional<Found> script(std::string_view interpreter, const Arguments& arguments) {
    const bool pythonKind = interpreter.starts_with("python") || interpreter.starts_with("pypy");
    const auto& options = flags(interpreter);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!argument.starts_with('-') || argument == "-")
            return Found{targetName(argument), after(arguments, i)};
        if (options.inlineProgram.contains(argument)) return std::nullopt; // no script file
        // Also accepts grouped short flags such as "-Im". Long options are kept out because one
        // ending in "m" would look the same.
        if (pythonKind && !argument.starts_with("--") && argument.ends_with('m')) {
            if (i + 1 >= arguments.size()) return std::nullopt;
            const std::string_view module = arguments[i + 1];
            std::string_view package;
            // Takes the first non-empty part: "tool.cli" gives "tool", and leading dots are
            // skipped. The name stays empty if the module has no such part.
            for (std::size_t at = 0; at < module.size() && package.empty();) {
                const std::size_t end = std::min(module.find('.', at), module.size());
                package = module.substr(at, end - at);
                at = end + 1;
            }
            return Found{lowercased(package), after(arguments, i + 1)};
        }
        if (options.valued.contains(argument)) ++i; // and its value
    }
    return std::nullopt;
}

} // namespace

// Collects names in order: first argument, script, launched command, then executable. The
// arguments shrink to those after the innermost program recognised, and stay whole after the first
// when nothing is.
AgentCatalog::Command AgentCatalog::command(const ProcessInfoRow& row) {
    const std::string firstName =
        row.arguments.empty() ? std::string() : lowercased(baseName(row.arguments.front()));
    const std::string executableName = lowercased(baseName(row.executablePath));
    const Arguments rest = after(row.arguments, 0);

    Command command;
    command.arguments = rest;
    if (!firstName.empty()) command.names.push_back(firstName);

    // Tried before the interpreter path, so a process whose first argument already names a
    // launcher is not searched for a script.
    if (auto found = launched(firstName, rest)) {
        command.names.push_back(std::move(found->name));
        command.arguments = std::move(found->arguments);
        // Judged by the executable, as the first argument holds the launcher's name here.
        command.interpreted = isInterpreter(executableName);
    } else {
        // The first argument is preferred; the executable steps in when the first argument shows
        // another name, as with a node process that presents itself as "tool".
        const std::string* interpreter = isInterpreter(firstName)        ? &firstName
                                         : isInterpreter(executableName) ? &executableName
                                                                         : nullptr;
        if (interpreter) {
            if (auto run = script(*interpreter, rest)) {
                command.interpreted = isInterpreter(executableName);
                // Copied, not moved, because the next line still looks this name up as a launcher.
                command.names.push_back(run->name);
                // A script can itself be a launcher: for "node /opt/bin/runner tool -v", if
                // "runner" is one with an empty sequence, the names become "node", "runner",
                // "tool" and the arguments "-v".
                if (auto viaScript = launched(run->name, run->arguments)) {
                    command.names.push_back(std::move(viaScript->name));
                    command.arguments = std::move(viaScript->arguments);
                } else {
                    command.arguments = std::move(run->arguments);
                }
            }
        }
    }
    // Just the executable's name is checked for repeats; the names added earlier may equal one
    // another.
    if (!executableName.empty() && std::ranges::find(command.names, executableName) == command.names.end())
        command.names.push_back(executableName);
    return command;
}

} // namespace velkaro
