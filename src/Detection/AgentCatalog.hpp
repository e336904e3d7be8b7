#pragma once

#include "Detection/AgentDefinition.hpp"
#include "Detection/ProcessInfo.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velkaro {

// The built-in table of known agents (desktop rows first: that is the match order), its
// lookup tables, command normalisation and matching. Pure data and pure functions; the
// tables are built once, on first use, and shared.
class AgentCatalog {
public:
    // The normalised view of one process that matching works on.
    struct Command {
        std::vector<std::string> names;     // lower-cased candidate names, no duplicates of the executable's
        std::vector<std::string> arguments; // after the recognised program
        bool interpreted = false;           // run by a script interpreter through a launcher or a script
        bool operator==(const Command&) const = default;
    };

    std::vector<AgentDefinitionRef> definitions; // in match order

    // The catalog: 5 desktop rows, then 46 command-line rows.
    [[nodiscard]] static const AgentCatalog& standard();
    // The process names of every command-line row (49 names).
    [[nodiscard]] static const std::set<std::string>& cliNames();

    // Lookup tables.
    [[nodiscard]] static const std::set<std::string>& textFileExtensions();
    [[nodiscard]] static const std::set<std::string>& cursorShells();
    // Launcher name to the word sequences that must precede the launched command, in the
    // order they are tried; an empty sequence: the first positional argument is the command.
    [[nodiscard]] static const std::map<std::string, std::vector<std::vector<std::string>>>& launchers();
    [[nodiscard]] static const std::set<std::string>& launcherValuedFlags();
    [[nodiscard]] static const std::map<std::string, std::set<std::string>>& launcherSwitches();

    // A command-line row: level activity, one `Name` matcher per process name (none given:
    // the id; an empty list: no matchers), each with arguments `Any` and the given `unless`.
    [[nodiscard]] static AgentDefinition cli(std::string id, std::string displayName,
                                             std::optional<std::vector<std::string>> names = std::nullopt,
                                             std::vector<ArgumentPattern> unless = {}, bool verified = false);

    // Command normalisation.
    [[nodiscard]] static Command command(const ProcessInfoRow& row);

    // Matching. `userNames` are the user's extra agent names, in their order.
    [[nodiscard]] std::optional<AgentMatch> match(const ProcessInfoRow& row,
                                                  const std::vector<std::string>& userNames) const;
    [[nodiscard]] static std::optional<AgentRole> role(const ProcessInfoRow& row, const Command& command,
                                                       const AgentDefinition& definition);
    [[nodiscard]] static bool matches(const ProcessMatcher& matcher, const ProcessInfoRow& row, const Command& command);
    [[nodiscard]] static bool matches(const ArgumentPattern& pattern, const Command& command);

    // Groups the matched rows of one sample into agent instances, in census order. A
    // command-line row's engine (Codex's managed app server) is never one, nor part of one:
    // it and what runs below it belong to no instance.
    [[nodiscard]] static std::vector<AgentInstance>
    instances(const std::vector<ProcessInfoRow>& rows, const std::unordered_map<std::int32_t, AgentMatch>& matches);

    // The definition of a catalog row by id; nothing for an unknown id.
    [[nodiscard]] AgentDefinitionRef definition(std::string_view id) const;
};

} // namespace velkaro
