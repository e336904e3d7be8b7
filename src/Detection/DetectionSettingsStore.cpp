/*
 * Loads and saves detection settings in the user defaults, converting two older name lists when no
 * usable settings are stored. Loading tries the stored JSON first, then the conversion, then plain
 * defaults, and it clears the older lists whichever way it went. The conversion itself touches no
 * storage, so it depends only on its arguments.
 */
#include "Detection/DetectionSettingsStore.hpp"

#include "Platform/Text.hpp"

#include <algorithm>
#include <cctype>
#include <set>

namespace velkaro::DetectionSettingsStore {
namespace {

// No data, text that does not parse and JSON that does not decode all give the same empty result,
// so the caller can't tell a first start from damaged data.
std::optional<DetectionSettings> stored(const UserDefaults& defaults) {
    const auto data = defaults.data(settingsKey);
    if (!data) return std::nullopt;
    const auto document = json::parse(*data);
    if (!document) return std::nullopt;
    auto settings = DetectionSettings::fromJson(*document);
    if (!settings) return std::nullopt;
    return std::move(*settings);
}

} // namespace

DetectionSettings load(UserDefaults& defaults, const AgentCatalog& catalog) {
    DetectionSettings result;
    // Usable stored settings win outright: older lists that are still present are then dropped
    // without being merged in.
    if (auto settings = stored(defaults)) {
        result = std::move(*settings);
    } else if (const auto allowlist = defaults.strings(allowlistKey)) {
        result = migrated(*allowlist, defaults.strings(knownDefaultsKey), catalog);
        // Saving comes before the removals below, because the two lists are the only source of
        // what was just converted.
        save(result, defaults);
    }
    defaults.remove(allowlistKey);
    defaults.remove(knownDefaultsKey);
    return result;
}

void save(const DetectionSettings& settings, UserDefaults& defaults) {
    const auto text = json::dump(settings.toJson());
    if (!text) return;
    defaults.setData(settingsKey, *text);
}

DetectionSettings migrated(const std::vector<std::string>& allowlist,
                           const std::optional<std::vector<std::string>>& knownDefaults,
                           const AgentCatalog& catalog) {
    const auto& cliNames = AgentCatalog::cliNames();
    DetectionSettings result;
    std::set<std::string> allowed;
    for (const auto& name : allowlist) {
        // Comparison uses the lowercased name, but a name that becomes a user agent keeps its
        // original spelling. The duplicate check compares that spelling exactly.
        std::string lower = lowercased(name);
        allowed.insert(lower);
        if (cliNames.contains(lower)) continue;
        if (std::ranges::find(result.userAgentNames, name) == result.userAgentNames.end())
            result.userAgentNames.push_back(name);
    }
    std::set<std::string> known;
    // Without a list of known defaults the set stays empty, so allKnown is false for each agent
    // and no ignore rule is made.
    if (knownDefaults)
        for (const auto& name : *knownDefaults)
            known.insert(lowercased(name));

    for (const auto& definition : catalog.definitions) {
        if (!definition || definition->kind != AgentDefinition::Kind::cli || definition->id == "claude")
            continue;
        const auto names = definition->processNames();
        // Needed because all_of and none_of are both true for an empty list, which would turn an
        // agent without process names into an ignored one.
        if (names.empty()) continue;
        const bool allKnown =
            std::ranges::all_of(names, [&](const std::string& n) { return known.contains(n); });
        const bool noneAllowed =
            std::ranges::none_of(names, [&](const std::string& n) { return allowed.contains(n); });
        // An agent with names "a" and "b" is ignored when both were known and neither is allowed.
        // If "a" is still allowed, or "b" was never known, it gets no rule and stays automatic.
        if (allKnown && noneAllowed) result.agentRules[definition->id] = AgentRule::ignore;
    }
    return result;
}

} // namespace velkaro::DetectionSettingsStore
