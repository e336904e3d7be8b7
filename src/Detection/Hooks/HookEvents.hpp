#pragma once

#include "Detection/ReportedState.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// What one hook event does to the reported state of one agent session.
struct HookAction {
    enum class Kind { set, end, ignore };

    Kind kind = Kind::ignore;
    ReportedState state = ReportedState::idle; // meaningful for `set` only

    [[nodiscard]] static constexpr HookAction set(ReportedState state) { return {Kind::set, state}; }
    [[nodiscard]] static constexpr HookAction end() { return {Kind::end, ReportedState::idle}; }
    [[nodiscard]] static constexpr HookAction ignore() { return {Kind::ignore, ReportedState::idle}; }

    // Two `set` actions are equal when their states are; `end` and `ignore` carry no state.
    constexpr bool operator==(const HookAction& other) const {
        return kind == other.kind && (kind != Kind::set || state == other.state);
    }
};

// The hook event tables of the six hook-capable agents, shared by the application and the
// hook command so that both hold the same rules. A hook agent name is the short lower-case
// name of such an agent ("claude", "codex", "droid", "opencode", "pi", "cursor"): the hook
// command's first argument and the first part of its state files' names.
struct HookEvents {
    struct Rule {
        std::string event; // exactly as the agent passes it to the hook command
        HookAction action;
        // Replaces `action` when the payload's "notification_type" is one of its keys.
        std::map<std::string, HookAction> byNotificationType;
        // Written by the installer into the agent's hook group for this event.
        std::optional<std::string> matcher;
        bool operator==(const Rule&) const = default;
    };

    // Hook agent name to its rules, in the order the installer writes them.
    [[nodiscard]] static const std::map<std::string, std::vector<Rule>>& rules();
    // Hook agent name to the agent catalog definition ids whose processes belong to it.
    // No id stands in two sets.
    [[nodiscard]] static const std::map<std::string, std::set<std::string>>& definitionIDs();
    // Hook agents whose payloads carry an ordering stamp ("ts", "seq", "inst").
    [[nodiscard]] static const std::set<std::string>& stampedAgents();

    // The hook agent whose definition ids contain `definitionID`; nothing for an agent
    // without hooks ("gemini", user-added agents).
    [[nodiscard]] static std::optional<std::string> hookAgent(std::string_view definitionID);

    // Lookups that build no table, for the hook command, which makes one per run.
    // Whether `agent` has rules (is a hook agent name).
    [[nodiscard]] static bool hasRules(std::string_view agent);
    // Whether `definitionID` is in the definition ids of `agent`.
    [[nodiscard]] static bool belongsTo(std::string_view definitionID, std::string_view agent);
    // Whether `agent` is in `stampedAgents()`.
    [[nodiscard]] static bool isStamped(std::string_view agent);
    // The first rule of `agent` whose event equals `event` byte for byte; nothing for an
    // agent without rules or an event it does not have.
    [[nodiscard]] static std::optional<Rule> rule(std::string_view agent, std::string_view event);

    // The action of a matched rule for a payload with the given "notification_type": the
    // mapped action when the rule maps that type, else the rule's own action.
    [[nodiscard]] static HookAction effectiveAction(const Rule& rule,
                                                    const std::optional<std::string>& notificationType);
};

} // namespace velkaro
