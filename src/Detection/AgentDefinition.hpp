#pragma once

#include "Detection/NameCoded.hpp"
#include "Detection/ProcessInfo.hpp"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace velkaro {

// What a matched process is to its agent.
enum class AgentRole { session, engine, helper, helperMaybeSession };

// Ways to recognise a process (what each tests: agent matching).
namespace process_matcher {
struct Name { std::string name; bool operator==(const Name&) const = default; };
struct ExecutableSuffix { std::string suffix; bool operator==(const ExecutableSuffix&) const = default; };
struct ExecutableContains { std::string text; bool operator==(const ExecutableContains&) const = default; };
struct Executable {
    std::string contains;
    std::string title;
    bool operator==(const Executable&) const = default;
};
struct AppBundle {
    std::optional<std::string> bundle; // none: inside any ".app" bundle
    std::string relativePath;
    bool operator==(const AppBundle&) const = default;
};
} // namespace process_matcher
using ProcessMatcher = std::variant<process_matcher::Name, process_matcher::ExecutableSuffix,
                                    process_matcher::ExecutableContains, process_matcher::Executable,
                                    process_matcher::AppBundle>;

// Tests over a command's arguments.
namespace argument_pattern {
struct Leading { std::vector<std::string> words; bool operator==(const Leading&) const = default; };
struct Contains { std::vector<std::string> words; bool operator==(const Contains&) const = default; };
struct AnySuffix { std::string suffix; bool operator==(const AnySuffix&) const = default; };
struct FirstIsOne { std::set<std::string> words; bool operator==(const FirstIsOne&) const = default; };
struct OneFile { std::set<std::string> extensions; bool operator==(const OneFile&) const = default; };
struct Any { bool operator==(const Any&) const = default; };
} // namespace argument_pattern
using ArgumentPattern = std::variant<argument_pattern::Leading, argument_pattern::Contains, argument_pattern::AnySuffix,
                                     argument_pattern::FirstIsOne, argument_pattern::OneFile, argument_pattern::Any>;

struct AgentMatcher {
    ProcessMatcher process;
    ArgumentPattern arguments = argument_pattern::Any{};
    std::vector<ArgumentPattern> unless; // any of them holding: this matcher does not apply
    bool operator==(const AgentMatcher&) const = default;
};

struct AgentExclusion {
    std::optional<ProcessMatcher> process; // none: only processes a matcher of the row recognised
    ArgumentPattern arguments = argument_pattern::Any{};
    AgentRole role = AgentRole::helper;
    bool operator==(const AgentExclusion&) const = default;
};

// One known agent (or one the user named: id "user:" and the name).
struct AgentDefinition {
    enum class Level { state, activity, generic };
    enum class Kind { cli, desktop };

    std::string id;
    std::string displayName;
    Level level = Level::activity;
    Kind kind = Kind::cli;
    std::vector<AgentMatcher> matchers;
    std::vector<AgentExclusion> exclusions;
    bool verified = false;

    // Lower-cased names of the `Name` matchers, in matcher order.
    [[nodiscard]] std::vector<std::string> processNames() const;

    // `name` lower-cased by the Unicode case rules (each character's simple lower-case
    // mapping), as user-entered agent names are compared with process names; bytes that are
    // not UTF-8 stay as they are. Catalog names are ASCII.
    [[nodiscard]] static std::string lowercasedName(std::string_view name);

    bool operator==(const AgentDefinition&) const = default;
};

// Definitions are shared, not copied: the catalog's rows live as long as the process, and
// a definition made for a user-named agent lives as long as its matches.
using AgentDefinitionRef = std::shared_ptr<const AgentDefinition>;

// Two references are equal when the definitions they refer to are.
[[nodiscard]] inline bool sameDefinition(const AgentDefinitionRef& a, const AgentDefinitionRef& b) {
    return a == b || (a && b && *a == *b);
}

struct AgentMatch {
    AgentDefinitionRef definition;
    AgentRole role = AgentRole::session;
    bool operator==(const AgentMatch& other) const {
        return role == other.role && sameDefinition(definition, other.definition);
    }
};

// One running agent: a root process and the processes below it.
struct AgentInstance {
    AgentDefinitionRef definition;
    AgentRole role = AgentRole::session; // the root's role
    std::int32_t rootPID = 0;
    double rootStartTime = 0;
    std::vector<ProcessInfoRow> rows; // the root first, as the census's subtree walk lists them

    [[nodiscard]] ProcessIdentity identity() const { return {rootPID, rootStartTime}; }
    bool operator==(const AgentInstance& other) const {
        return role == other.role && rootPID == other.rootPID && rootStartTime == other.rootStartTime &&
               rows == other.rows && sameDefinition(definition, other.definition);
    }
};

template <> struct NameTable<AgentDefinition::Level> {
    static constexpr std::string_view typeName = "Level";
    static constexpr std::array<std::pair<AgentDefinition::Level, std::string_view>, 3> entries{{
        {AgentDefinition::Level::state, "state"},
        {AgentDefinition::Level::activity, "activity"},
        {AgentDefinition::Level::generic, "generic"},
    }};
};

template <> struct NameTable<AgentDefinition::Kind> {
    static constexpr std::string_view typeName = "Kind";
    static constexpr std::array<std::pair<AgentDefinition::Kind, std::string_view>, 2> entries{{
        {AgentDefinition::Kind::cli, "cli"},
        {AgentDefinition::Kind::desktop, "desktop"},
    }};
};

template <> struct NameTable<AgentRole> {
    static constexpr std::string_view typeName = "AgentRole";
    static constexpr std::array<std::pair<AgentRole, std::string_view>, 4> entries{{
        {AgentRole::session, "session"},
        {AgentRole::engine, "engine"},
        {AgentRole::helper, "helper"},
        {AgentRole::helperMaybeSession, "maybeSession"},
    }};
};

} // namespace velkaro
