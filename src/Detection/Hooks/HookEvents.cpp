/*
 * Maps each agent's hook events to changes of the reported state, from rows held in constant data.
 * The same rows serve two kinds of access: some functions build a map or set on their first call
 * and hand out a reference to it, while the others scan the rows and build no more than their
 * result. Rules pass through one conversion in both cases, so the two kinds agree. A caller that
 * has a rule then resolves it against the payload's notification type to get the final action.
 */
#include "Detection/Hooks/HookEvents.hpp"

#include <array>

namespace velkaro {
namespace {

constexpr HookAction W = HookAction::set(ReportedState::working);
constexpr HookAction A = HookAction::set(ReportedState::waitingForUser);
constexpr HookAction I = HookAction::set(ReportedState::idle);
constexpr HookAction E = HookAction::end();
constexpr HookAction X = HookAction::ignore();

// The tables live in constant data: the hook command looks up one rule per run and should
// not build the whole map to do so.
struct RuleRow {
    // The views point at string literals, which live as long as the program, so a row owns
    // nothing. The defaults let most rows stop after the action.
    constexpr RuleRow(std::string_view agent_, std::string_view event_, HookAction action_,
                      bool byWaitingTypes_ = false, std::string_view matcher_ = {})
        : agent(agent_), event(event_), action(action_), byWaitingTypes(byWaitingTypes_), matcher(matcher_) {}

    std::string_view agent;
    std::string_view event;
    HookAction action;
    bool byWaitingTypes;      // the rule maps the notification types below
    std::string_view matcher; // empty: none
};

// The notification types of Claude's and Droid's "Notification" event that say something.
constexpr std::array<std::pair<std::string_view, HookAction>, 4> waitingTypes{{
    {"permission_prompt", A},
    {"elicitation_dialog", A},
    {"elicitation_url_dialog", A},
    {"idle_prompt", I},
}};

// The waiting types joined by "|", in the order above.
constexpr std::string_view claudeMatcher =
    "permission_prompt|elicitation_dialog|elicitation_url_dialog|idle_prompt";

// Order matters: the full table keeps it within each agent, and a lookup returns the first row
// that fits. The action X in the "Notification" rows is the fallback for types that are not
// mapped. Claude's row has a matcher as well, Droid's has not, though both use the same mapping.
constexpr RuleRow ruleRows[] = {
    {"claude", "UserPromptSubmit", W},
    {"claude", "PreToolUse", W},
    {"claude", "PostToolUse", W},
    {"claude", "Notification", X, /*byWaitingTypes=*/true, claudeMatcher},
    {"claude", "Stop", I},
    {"claude", "SessionEnd", E},
    {"codex", "UserPromptSubmit", W},
    {"codex", "PreToolUse", W},
    {"codex", "PermissionRequest", A},
    {"codex", "PostToolUse", W},
    {"codex", "Stop", I},
    {"codex", "Interrupt", I},
    {"codex", "SessionEnd", E},
    {"droid", "UserPromptSubmit", W},
    {"droid", "PreToolUse", W},
    {"droid", "PostToolUse", W},
    {"droid", "Notification", X, /*byWaitingTypes=*/true},
    {"droid", "Stop", I},
    {"droid", "SessionEnd", E},
    {"opencode", "session.busy", W},
    {"opencode", "permission.asked", A},
    {"opencode", "permission.replied", W},
    {"opencode", "session.idle", I},
    {"opencode", "session.deleted", E},
    {"pi", "session_start", I},
    {"pi", "agent_start", W},
    {"pi", "turn_start", W},
    {"pi", "tool_execution_start", W},
    {"pi", "tool_execution_end", W},
    {"pi", "ui_prompt_start", A},
    {"pi", "ui_prompt_end", W},
    {"pi", "session_before_compact", W},
    {"pi", "session_compact", I},
    {"pi", "session_compact_failed", I},
    {"pi", "agent_settled", I},
    {"pi", "session_shutdown", E},
    {"cursor", "beforeSubmitPrompt", W},
    {"cursor", "afterAgentThought", W},
    {"cursor", "afterAgentResponse", W},
    {"cursor", "postToolUse", W},
    {"cursor", "postToolUseFailure", W},
    {"cursor", "afterShellExecution", W},
    {"cursor", "afterFileEdit", W},
    {"cursor", "afterMCPExecution", W},
    {"cursor", "stop", I},
    {"cursor", "sessionEnd", E},
};

// An agent may have several rows, as "codex" does, but an id should stand in one row only, because
// the search by id stops at the first hit.
constexpr std::pair<std::string_view, std::string_view> definitionRows[] = {
    {"claude", "claude"},     {"codex", "codex"}, {"codex", "codex-desktop"},   {"droid", "droid"},
    {"opencode", "opencode"}, {"pi", "pi"},       {"cursor", "cursor-desktop"},
};

constexpr std::string_view stampedRows[] = {"opencode", "pi"};

// Copies the views into owned strings, so the rule does not depend on the tables. An empty matcher
// becomes an absent one, not an empty string.
HookEvents::Rule makeRule(const RuleRow& row) {
    HookEvents::Rule rule{std::string(row.event), row.action, {}, std::nullopt};
    if (row.byWaitingTypes)
        for (const auto& [type, action] : waitingTypes)
            rule.byNotificationType.emplace(type, action);
    if (!row.matcher.empty()) rule.matcher = std::string(row.matcher);
    return rule;
}

} // namespace

const std::map<std::string, std::vector<HookEvents::Rule>>& HookEvents::rules() {
    // The lambda runs once, on the first call, even if several threads arrive together. Later
    // calls return the same map, so the reference stays valid until static objects are destroyed.
    static const auto table = [] {
        std::map<std::string, std::vector<Rule>> built;
        for (const auto& row : ruleRows)
            built[std::string(row.agent)].push_back(makeRule(row));
        return built;
    }();
    return table;
}

const std::map<std::string, std::set<std::string>>& HookEvents::definitionIDs() {
    static const auto table = [] {
        std::map<std::string, std::set<std::string>> built;
        // The first row of an agent creates its set and later ones add to it: "codex" ends up with
        // "codex" and "codex-desktop".
        for (const auto& [agent, id] : definitionRows)
            built[std::string(agent)].emplace(id);
        return built;
    }();
    return table;
}

const std::set<std::string>& HookEvents::stampedAgents() {
    static const std::set<std::string> agents(std::begin(stampedRows), std::end(stampedRows));
    return agents;
}

bool HookEvents::hasRules(std::string_view agent) {
    // Scans the rows directly, since asking the map would build the whole table for one answer.
    for (const auto& row : ruleRows)
        if (row.agent == agent) return true;
    return false;
}

// Agent and id must match in the same row: "codex-desktop" belongs to "codex", but not to
// "claude", although both names occur in the table.
bool HookEvents::belongsTo(std::string_view definitionID, std::string_view agent) {
    for (const auto& [rowAgent, id] : definitionRows)
        if (rowAgent == agent && id == definitionID) return true;
    return false;
}

bool HookEvents::isStamped(std::string_view agent) {
    for (const auto& stamped : stampedRows)
        if (stamped == agent) return true;
    return false;
}

std::optional<std::string> HookEvents::hookAgent(std::string_view definitionID) {
    for (const auto& [agent, id] : definitionRows)
        if (id == definitionID) return std::string(agent);
    return std::nullopt;
}

// The rule is built only for the matching row and returned by value, so the caller may change it
// without touching the shared table.
std::optional<HookEvents::Rule> HookEvents::rule(std::string_view agent, std::string_view event) {
    for (const auto& row : ruleRows)
        if (row.agent == agent && row.event == event) return makeRule(row);
    return std::nullopt;
}

// For Claude's "Notification", the type "idle_prompt" gives idle, while an unknown type or none
// gives ignore. A rule without a mapping has an empty map, so the type changes nothing there.
HookAction HookEvents::effectiveAction(const Rule& rule, const std::optional<std::string>& notificationType) {
    if (!notificationType) return rule.action;
    const auto mapped = rule.byNotificationType.find(*notificationType);
    return mapped == rule.byNotificationType.end() ? rule.action : mapped->second;
}

} // namespace velkaro
