#include "Detection/Hooks/HookEvents.hpp"

namespace velkaro {
namespace {

constexpr HookAction W = HookAction::set(ReportedState::working);
constexpr HookAction A = HookAction::set(ReportedState::waitingForUser);
constexpr HookAction I = HookAction::set(ReportedState::idle);
constexpr HookAction E = HookAction::end();
constexpr HookAction X = HookAction::ignore();

// The notification types of Claude's and Droid's "Notification" event that say something.
const std::map<std::string, HookAction>& waitingTypes() {
    static const std::map<std::string, HookAction> types{
        {"permission_prompt", A},
        {"elicitation_dialog", A},
        {"elicitation_url_dialog", A},
        {"idle_prompt", I},
    };
    return types;
}

// The waiting types joined by "|", in the order above.
constexpr const char* claudeMatcher = "permission_prompt|elicitation_dialog|elicitation_url_dialog|idle_prompt";

HookEvents::Rule plain(std::string event, HookAction action) { return {std::move(event), action, {}, std::nullopt}; }

} // namespace

const std::map<std::string, std::vector<HookEvents::Rule>>& HookEvents::rules() {
    static const std::map<std::string, std::vector<Rule>> table{
        {"claude",
         {plain("UserPromptSubmit", W), plain("PreToolUse", W), plain("PostToolUse", W),
          Rule{"Notification", X, waitingTypes(), claudeMatcher}, plain("Stop", I), plain("SessionEnd", E)}},
        {"codex",
         {plain("UserPromptSubmit", W), plain("PreToolUse", W), plain("PermissionRequest", A), plain("PostToolUse", W),
          plain("Stop", I), plain("Interrupt", I), plain("SessionEnd", E)}},
        {"droid",
         {plain("UserPromptSubmit", W), plain("PreToolUse", W), plain("PostToolUse", W),
          Rule{"Notification", X, waitingTypes(), std::nullopt}, plain("Stop", I), plain("SessionEnd", E)}},
        {"opencode",
         {plain("session.busy", W), plain("permission.asked", A), plain("permission.replied", W),
          plain("session.idle", I), plain("session.deleted", E)}},
        {"pi",
         {plain("session_start", I), plain("agent_start", W), plain("turn_start", W),
          plain("tool_execution_start", W), plain("tool_execution_end", W), plain("ui_prompt_start", A),
          plain("ui_prompt_end", W), plain("session_before_compact", W), plain("session_compact", I),
          plain("session_compact_failed", I), plain("agent_settled", I), plain("session_shutdown", E)}},
        {"cursor",
         {plain("beforeSubmitPrompt", W), plain("afterAgentThought", W), plain("afterAgentResponse", W),
          plain("postToolUse", W), plain("postToolUseFailure", W), plain("afterShellExecution", W),
          plain("afterFileEdit", W), plain("afterMCPExecution", W), plain("stop", I), plain("sessionEnd", E)}},
    };
    return table;
}

const std::map<std::string, std::set<std::string>>& HookEvents::definitionIDs() {
    static const std::map<std::string, std::set<std::string>> table{
        {"claude", {"claude"}},     {"codex", {"codex", "codex-desktop"}}, {"droid", {"droid"}},
        {"opencode", {"opencode"}}, {"pi", {"pi"}},                        {"cursor", {"cursor-desktop"}},
    };
    return table;
}

const std::set<std::string>& HookEvents::stampedAgents() {
    static const std::set<std::string> agents{"opencode", "pi"};
    return agents;
}

std::optional<std::string> HookEvents::hookAgent(std::string_view definitionID) {
    for (const auto& [agent, ids] : definitionIDs())
        if (ids.contains(std::string(definitionID))) return agent;
    return std::nullopt;
}

const HookEvents::Rule* HookEvents::rule(std::string_view agent, std::string_view event) {
    const auto& table = rules();
    const auto found = table.find(std::string(agent));
    if (found == table.end()) return nullptr;
    for (const auto& candidate : found->second)
        if (candidate.event == event) return &candidate;
    return nullptr;
}

HookAction HookEvents::effectiveAction(const Rule& rule, const std::optional<std::string>& notificationType) {
    if (!notificationType) return rule.action;
    const auto mapped = rule.byNotificationType.find(*notificationType);
    return mapped == rule.byNotificationType.end() ? rule.action : mapped->second;
}

} // namespace velkaro
