// Matching processes against the catalog and grouping matched processes into agent
// instances.
#include "Detection/AgentCatalog.hpp"
#include "Detection/ProcessCensus.hpp"
#include "Platform/Text.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sys/stat.h>
#include <set>
#include <span>
#include <unordered_set>

namespace velkaro {
namespace {

namespace pm = process_matcher;
namespace ap = argument_pattern;


// The comparison is exact, so callers bring both sides to the same case first.
bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::ranges::find(list, value) != list.end();
}

// Joins several lambdas into one callable, so that `std::visit` picks the branch by the type of
// the alternative.
template <class... Cases> struct Visitor : Cases... { using Cases::operator()...; };

// A folder that holds an Electron or Chromium application: its packed sources, its sandbox
// helper or its crash reporter lie beside the executable.
bool isChromiumApplicationFolder(const std::filesystem::path& folder) {
    // A relative folder would be looked up from this process's own working directory, so it is
    // turned down before the file system is asked.
    if (folder.empty() || !folder.is_absolute()) return false;
    struct stat info {};
    for (const char* marker : {"resources/app.asar", "chrome-sandbox", "chrome_crashpad_handler"})
        if (::lstat((folder / marker).c_str(), &info) == 0) return true;
    return false;
}

} // namespace

// Only the `Name` branch and the first argument in the `Executable` branch are lower-cased; the
// path tests of the other branches are case-sensitive.
bool AgentCatalog::matches(const ProcessMatcher& matcher, const ProcessInfoRow& row, const Command& command) {
    const std::string_view path = row.executablePath;
    return std::visit(
        Visitor{
            [&](const pm::Name& name) { return contains(command.names, lowercased(name.name)); },
            [&](const pm::ExecutableSuffix& suffix) { return path.ends_with(suffix.suffix); },
            [&](const pm::ExecutableContains& text) {
                return path.find(text.text) != std::string_view::npos;
            },
            [&](const pm::Executable& executable) {
                // The path test is necessary but not enough: the name the process was started
                // under is checked as well.
                if (path.find(executable.contains) == std::string_view::npos) return false;
                // Started under its own name, or under a name beginning with the title.
                const std::string first =
                    row.arguments.empty() ? std::string() : lowercased(baseName(row.arguments.front()));
                // A row without arguments passes on its path alone. `first` is in lower case, so a
                // title must be stored in lower case to match.
                return first.empty() || first.starts_with(executable.title) ||
                       first == lowercased(baseName(path));
            },
            [&](const pm::AppBundle& bundle) {
                // With bundle "X.app" and relative path "Contents/MacOS/x" the suffix is
                // "/X.app/Contents/MacOS/x", whose leading slash keeps "MyX.app" out. Without a
                // bundle name it is ".app/Contents/MacOS/x", which fits an application of whatever
                // name.
                const std::string suffix = bundle.bundle ? "/" + *bundle.bundle + "/" + bundle.relativePath
                                                         : ".app/" + bundle.relativePath;
                return path.ends_with(suffix);
            },
        },
        matcher);
}

bool AgentCatalog::matches(const ArgumentPattern& pattern, const Command& command) {
    const auto& arguments = command.arguments;
    return std::visit(
        Visitor{
            [&](const ap::Leading& leading) {
                // The size test must come first: `first(n)` on a span shorter than n is undefined.
                // Words {"a", "b"} match arguments {"a", "b", "c"} but not {"a"}.
                return leading.words.size() <= arguments.size() &&
                       std::ranges::equal(leading.words, std::span(arguments).first(leading.words.size()));
            },
            [&](const ap::Contains& words) {
                // Order and position do not matter, and an empty word list matches every command.
                return std::ranges::all_of(words.words,
                                           [&](const auto& word) { return contains(arguments, word); });
            },
            [&](const ap::AnySuffix& suffix) {
                return std::ranges::any_of(
                    arguments, [&](const auto& argument) { return argument.ends_with(suffix.suffix); });
            },
            [&](const ap::FirstIsOne& first) {
                return !arguments.empty() && first.words.contains(arguments.front());
            },
            [&](const ap::OneFile& file) {
                // Exactly one argument is accepted, and a leading "-" marks it as an option, not a
                // file.
                if (arguments.size() != 1 || arguments.front().starts_with('-')) return false;
                const std::string_view name = baseName(arguments.front());
                const std::size_t dot = name.rfind('.');
                if (dot == std::string_view::npos || dot == 0)
                    return false; // a "." after the first character
                // "notes.MD" is looked up as "md", and "a.tar.gz" as "gz"; ".profile" was turned
                // down above because its only dot comes first.
                return file.extensions.contains(lowercased(name.substr(dot + 1)));
            },
            [&](const ap::Any&) { return true; },
        },
        pattern);
}

// Decides what a process is to one definition. Exclusions are read before the plain result, so
// they can change the role of a recognised process or give one to a process that no matcher
// recognised.
std::optional<AgentRole> AgentCatalog::role(const ProcessInfoRow& row, const Command& command,
                                            const AgentDefinition& definition) {
    // One matcher is enough, but its process test and argument test must both hold and none of its
    // own vetoes may apply. A veto on one matcher leaves the others free to match.
    const bool recognised = std::ranges::any_of(definition.matchers, [&](const AgentMatcher& matcher) {
        return matches(matcher.process, row, command) && matches(matcher.arguments, command) &&
               std::ranges::none_of(matcher.unless, [&](const auto& veto) { return matches(veto, command); });
    });
    for (const auto& exclusion : definition.exclusions) {
        // An exclusion with its own process test stands by itself; one without it applies only to
        // a process recognised above. The first that fits decides, so their order matters.
        const bool applies = exclusion.process ? matches(*exclusion.process, row, command) : recognised;
        if (applies && matches(exclusion.arguments, command)) return exclusion.role;
    }
    if (!recognised) return std::nullopt;
    return definition.kind == AgentDefinition::Kind::desktop ? AgentRole::engine : AgentRole::session;
}

// Tries desktop definitions, then command-line definitions, then the user's names, and returns the
// first match. The bundle test sits between the first two because desktop agents may lie inside
// bundles; it also keeps the user's names from matching there, unless the command is interpreted.
std::optional<AgentMatch> AgentCatalog::match(const ProcessInfoRow& row,
                                              const std::vector<std::string>& userNames) const {
    const Command command = AgentCatalog::command(row);
    const auto firstOfKind = [&](AgentDefinition::Kind kind) -> std::optional<AgentMatch> {
        // Within one kind the order of the catalog decides when two definitions fit the same
        // process.
        for (const auto& definition : definitions) {
            if (definition->kind != kind) continue;
            if (const auto found = role(row, command, *definition)) return AgentMatch{definition, *found};
        }
        return std::nullopt;
    };

    if (auto found = firstOfKind(AgentDefinition::Kind::desktop)) return found;
    // Nothing runs a command-line agent from inside an application bundle, or from an
    // Electron or Chromium application's folder, but an interpreter: an editor named like a
    // command-line row (and every helper process it runs from its own executable) is none.
    if ((row.executablePath.find(".app/Contents/") != std::string::npos ||
         isChromiumApplicationFolder(std::filesystem::path(row.executablePath).parent_path())) &&
        !command.interpreted)
        return std::nullopt;
    if (auto found = firstOfKind(AgentDefinition::Kind::cli)) return found;

    // Names the user typed may have capitals outside ASCII; command names are lower-cased in
    // ASCII only, so both sides are compared by the Unicode case rules.
    std::vector<std::string> unicodeNames;
    // The conversion is done once for all user names, and not at all when there are none.
    if (!userNames.empty())
        for (const auto& name : command.names)
            unicodeNames.push_back(AgentDefinition::lowercasedName(name));
    for (const auto& name : userNames) {
        if (!contains(unicodeNames, AgentDefinition::lowercasedName(name))) continue;
        AgentDefinition named;
        // The id depends only on the typed name, so processes matched by the same name count as
        // the same agent in `instances`, although each match makes its own definition object.
        named.id = "user:" + name;
        named.displayName = name;
        named.level = AgentDefinition::Level::generic;
        named.kind = AgentDefinition::Kind::cli;
        named.matchers = {AgentMatcher{pm::Name{name}, ap::Any{}, {}}};
        return AgentMatch{std::make_shared<const AgentDefinition>(std::move(named)), AgentRole::session};
    }
    return std::nullopt;
}

// Groups rows in two passes: the first picks the roots, the second gathers the processes below
// each root. All roots must be known before the second pass starts, since they bound each other's
// subtrees.
std::vector<AgentInstance>
AgentCatalog::instances(const std::vector<ProcessInfoRow>& rows,
                        const std::unordered_map<std::int32_t, AgentMatch>& matches) {
    std::unordered_map<std::int32_t, const ProcessInfoRow*> byPid;
    // On a duplicate pid the first row is kept. The map holds pointers into `rows`, which must
    // stay unchanged while it is used.
    for (const auto& row : rows)
        byPid.try_emplace(row.pid, &row);

    // A match without a definition counts as no match, so the code below may use `definition`
    // without testing it.
    const auto matchOf = [&](std::int32_t pid) -> const AgentMatch* {
        const auto found = matches.find(pid);
        return found == matches.end() || !found->second.definition ? nullptr : &found->second;
    };
    const auto sameAgent = [](const AgentMatch& a, const AgentMatch& b) {
        return a.definition->id == b.definition->id;
    };

    // An engine is a root unless an ancestor is an engine of the same agent.
    const auto engineBelowEngine = [&](const ProcessInfoRow& row, const AgentMatch& match) {
        // Starting with the row's own pid makes a process that is its own parent end the walk, as
        // does a longer cycle.
        std::unordered_set<std::int32_t> visited{row.pid};
        const ProcessInfoRow* current = &row;
        for (;;) {
            const auto parent = byPid.find(current->ppid);
            if (parent == byPid.end() || !visited.insert(current->ppid).second) return false;
            const AgentMatch* parentMatch = matchOf(current->ppid);
            // Unmatched processes and other agents in between do not stop the walk: an engine
            // below a shell below an engine of the same agent is still no root.
            if (parentMatch && parentMatch->role == AgentRole::engine && sameAgent(*parentMatch, match))
                return true;
            current = parent->second;
        }
    };

    std::vector<const ProcessInfoRow*> roots;
    std::set<std::int32_t> stops;
    for (const auto& row : rows) {
        const AgentMatch* match = matchOf(row.pid);
        if (!match) continue;
        if (match->role == AgentRole::engine && match->definition->kind == AgentDefinition::Kind::cli) {
            // A command-line agent's engine (Codex's managed app server) serves every client
            // of the user: no instance of its own, and no part of the client that started it.
            stops.insert(row.pid);
            continue;
        }
        bool isRoot = false;
        switch (match->role) {
        case AgentRole::helper:
            break; // belongs to whatever instance encloses it
        case AgentRole::helperMaybeSession:
            // This role starts an instance even directly below a session of the same agent.
            isRoot = true;
            break;
        case AgentRole::session: {
            // Only the direct parent counts here, unlike for engines. If session 10 starts shell
            // 11 and that starts session 12 of the same agent, 12 is a root of its own.
            const AgentMatch* parent = row.ppid == row.pid ? nullptr : matchOf(row.ppid);
            const bool enclosed =
                parent && sameAgent(*parent, *match) &&
                (parent->role == AgentRole::session || parent->role == AgentRole::helperMaybeSession);
            isRoot = !enclosed;
            break;
        }
        case AgentRole::engine:
            isRoot = !engineBelowEngine(row, *match);
            break;
        }
        if (isRoot) roots.push_back(&row);
    }

    for (const auto* root : roots)
        stops.insert(root->pid);
    // The index is built once and shared by the subtree calls of all roots.
    const auto children = ProcessCensus::childrenIndex(rows);
    std::vector<AgentInstance> result;
    result.reserve(roots.size());
    for (const auto* root : roots) {
        // The pointer cannot be null, since only rows with a match became roots.
        const AgentMatch& match = *matchOf(root->pid);
        result.push_back(AgentInstance{match.definition, match.role, root->pid, root->startTime,
                                       ProcessCensus::subtree(*root, children, stops)});
    }
    return result;
}

} // namespace velkaro
