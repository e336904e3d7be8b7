#pragma once

#include "Detection/AgentCatalog.hpp"
#include "Detection/DetectionSettings.hpp"
#include "Platform/Defaults.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The detection settings in the application's user defaults: JSON data under
// "DetectionSettings", and a one-time migration of an earlier layout (two string lists).
namespace velkaro::DetectionSettingsStore {

inline constexpr std::string_view settingsKey = "DetectionSettings";
inline constexpr std::string_view allowlistKey = "ProcessWatcher.allowlist";
inline constexpr std::string_view knownDefaultsKey = "ProcessWatcher.knownDefaults";

// The stored settings; else the earlier layout migrated (and saved); else the defaults.
// Unreadable stored data is left in place until the next save. The earlier layout's keys
// are removed in every case. Never fails.
[[nodiscard]] DetectionSettings load(UserDefaults& defaults, const AgentCatalog& catalog);

// Writes the settings as JSON data; a value that cannot be encoded (a non-finite
// duration) writes nothing and leaves the stored data in place.
void save(const DetectionSettings& settings, UserDefaults& defaults);

// The earlier layout in the present one: names the catalog's command-line rows do not
// know become user agent names; a command-line agent (other than "claude") whose process
// names were all default names and none still on the watch list is ignored.
[[nodiscard]] DetectionSettings migrated(const std::vector<std::string>& allowlist,
                                         const std::optional<std::vector<std::string>>& knownDefaults,
                                         const AgentCatalog& catalog);

} // namespace velkaro::DetectionSettingsStore
