#pragma once

#include "Platform/Defaults.hpp"

#include <filesystem>

namespace velkaro::testing {

// Makes `home` ready for a run of the application: "config" for its user defaults, with the
// offer to move the application declined and the setup window done, so that no dialog
// waits for a person, and "runtime", private, for its runtime files.
inline void prepareApplicationHome(const std::filesystem::path& home) {
    std::filesystem::create_directories(home / "config");
    std::filesystem::create_directories(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    FileDefaults defaults(home / "config", "com.velkaro.app");
    defaults.set("AppRelocator.userDeclined", true);
    defaults.set("Onboarding.completed", true);
}

} // namespace velkaro::testing
