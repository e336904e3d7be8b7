#pragma once

#include "Detection/AgentDefinition.hpp"
#include "Detection/DetectionSettings.hpp"
#include "Detection/HoldPolicy.hpp"
#include "UI/Model/HookRowModel.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// What the Agents tab of the preferences shows and how its edits change the detection
// settings, without drawing.
namespace velkaro::AgentPreferencesRules {

// The agents the tab lists: every catalog definition with at least one process matcher,
// in catalog order (desktop applications without one never show). Built once.
[[nodiscard]] const std::vector<AgentDefinitionRef>& definitions();

// The agent ids of the decision's readings: the agents detected now.
[[nodiscard]] std::set<std::string> foundIDs(const HoldDecision& decision);

// `definitions` split, each keeping its order: those detected now and the others. Found
// ids that name no definition (the user's tools, agents without matchers) add nothing.
struct AgentLists {
    std::vector<AgentDefinitionRef> open;
    std::vector<AgentDefinitionRef> other;
    bool operator==(const AgentLists&) const = default;
};
[[nodiscard]] AgentLists lists(const std::vector<AgentDefinitionRef>& definitions, const std::set<std::string>& found);

// A row's name: a desktop application's reads "<name> app"; and its second line, for an
// agent whose detection has not been tested.
[[nodiscard]] std::string rowTitle(const AgentDefinition& definition);
[[nodiscard]] std::optional<std::string_view> rowNote(const AgentDefinition& definition);

// The rule picker's option.
[[nodiscard]] std::string_view ruleTitle(AgentRule rule);

// `settings` with the agent's rule set; `automatic` removes the agent's entry.
[[nodiscard]] DetectionSettings withRule(DetectionSettings settings, const std::string& agentID, AgentRule rule);

// The add row's name: spaces and tabs trimmed from both ends (line breaks stay).
[[nodiscard]] std::string trimmedName(std::string_view field);
// "Add" is offered while the field holds more than whitespace.
[[nodiscard]] bool canAdd(std::string_view field);

// Appends the field's trimmed name to the user's tools as typed (no case folding) and
// empties the field; true when it did. An empty name, or one listed exactly so (compared
// case-sensitively), changes nothing and the field keeps its text.
[[nodiscard]] bool addTool(DetectionSettings& settings, std::string& field);
// Removes every entry exactly equal to `name`, keeping the order of the rest.
void removeTool(DetectionSettings& settings, std::string_view name);

// The hooks section's rows: the catalog's entries in catalog order that the hub has a
// status for and whose agent is set up here (not `configMissing`), with their errors.
[[nodiscard]] std::vector<HookRowModel> hookRows(const std::map<std::string, HookStatus>& statuses,
                                                 const std::map<std::string, std::string>& errors);

} // namespace velkaro::AgentPreferencesRules
