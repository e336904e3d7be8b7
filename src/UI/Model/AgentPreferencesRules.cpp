/*
 * Turns the agent catalog, the current hold decision and the hook statuses into rows, and applies
 * edits to the detection settings. The definitions and the ids from foundIDs meet in lists, which
 * sorts them into detected and other agents. Edits work in two ways: withRule returns a changed
 * copy, while addTool and removeTool alter the caller's settings in place.
 */
#include "UI/Model/AgentPreferencesRules.hpp"

#include "Detection/AgentCatalog.hpp"
#include "UI/Model/Onboarding.hpp"

#include <algorithm>

namespace velkaro {

const std::vector<AgentDefinitionRef>& AgentPreferencesRules::definitions() {
    // A function-local static is initialised once, even with concurrent first calls, and the
    // returned reference stays valid afterwards.
    static const std::vector<AgentDefinitionRef> listed = [] {
        std::vector<AgentDefinitionRef> all;
        for (const AgentDefinitionRef& definition : AgentCatalog::standard().definitions)
            if (!definition->matchers.empty()) all.push_back(definition);
        return all;
    }();
    return listed;
}

std::set<std::string> AgentPreferencesRules::foundIDs(const HoldDecision& decision) {
    // A set, so several holds with the same agent id count once.
    std::set<std::string> found;
    for (const AgentHold& hold : decision.perAgent)
        found.insert(hold.reading.agentID);
    return found;
}

AgentPreferencesRules::AgentLists AgentPreferencesRules::lists(const std::vector<AgentDefinitionRef>& definitions,
                                                               const std::set<std::string>& found) {
    AgentLists lists;
    for (const AgentDefinitionRef& definition : definitions)
        (found.contains(definition->id) ? lists.open : lists.other).push_back(definition);
    return lists;
}

std::string AgentPreferencesRules::rowTitle(const AgentDefinition& definition) {
    if (definition.kind == AgentDefinition::Kind::desktop) return definition.displayName + " app";
    return definition.displayName;
}

std::optional<std::string_view> AgentPreferencesRules::rowNote(const AgentDefinition& definition) {
    if (definition.verified) return std::nullopt;
    return "Not tested yet";
}

std::string_view AgentPreferencesRules::ruleTitle(AgentRule rule) {
    switch (rule) {
    case AgentRule::automatic:
        return "Automatic";
    case AgentRule::alwaysWorkingWhileOpen:
        return "Always counts as working";
    case AgentRule::ignore:
        return "Ignore";
    }
    return {};
}

DetectionSettings AgentPreferencesRules::withRule(DetectionSettings settings, const std::string& agentID,
                                                  AgentRule rule) {
    // Erasing instead of storing automatic keeps one form for the default: an agent reset to it
    // leaves no entry behind, like one that never had a rule.
    if (rule == AgentRule::automatic)
        settings.agentRules.erase(agentID);
    else
        settings.agentRules[agentID] = rule;
    return settings;
}

std::string AgentPreferencesRules::trimmedName(std::string_view field) {
    constexpr std::string_view blanks = " \t";
    const auto first = field.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    // The last search cannot fail, since a non-blank was found above. For "\t my tool " first is 2
    // and the last non-blank 8, so 8 - 2 + 1 = 7 characters remain.
    return std::string(field.substr(first, field.find_last_not_of(blanks) - first + 1));
}

bool AgentPreferencesRules::canAdd(std::string_view field) {
    return field.find_first_not_of(" \t\n\r\v\f") != std::string_view::npos;
}

bool AgentPreferencesRules::addTool(DetectionSettings& settings, std::string& field) {
    std::string name = trimmedName(field);
    if (name.empty()) return false;
    auto& names = settings.userAgentNames;
    // The trimmed name is compared, so " foo " is a duplicate of "foo". Returning here, before the
    // move and the clear, leaves both list and field untouched.
    if (std::find(names.begin(), names.end(), name) != names.end()) return false; // listed already
    names.push_back(std::move(name));
    field.clear();
    return true;
}

void AgentPreferencesRules::removeTool(DetectionSettings& settings, std::string_view name) {
    // A name that is not listed changes nothing. The view must not point into one of the list's
    // own strings, because erasing moves them while the comparison is still running.
    std::erase(settings.userAgentNames, name);
}

std::vector<HookRowModel> AgentPreferencesRules::hookRows(const std::map<std::string, HookStatus>& statuses,
                                                          const std::map<std::string, std::string>& errors) {
    std::set<std::string> every;
    // With every catalog id in the set, this tab makes no selection of its own among the hooks.
    for (const HookCatalogEntry& entry : HookCatalog::entries())
        every.insert(entry.id);
    return OnboardingContainer::hookRows(statuses, errors, every);
}

} // namespace velkaro
