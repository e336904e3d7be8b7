/*
 * Turns the built-in version and build texts into two printed forms, and holds the fixed link
 * texts.
 */
#include "Models/AppVersion.hpp"

namespace velkaro::AppVersion {

std::string display(const std::optional<std::string>& version, const std::optional<std::string>& build) {
    std::string text = "Version " + version.value_or("unknown");
    if (build && !build->empty()) text += " (" + *build + ")";
    return text;
}

std::optional<std::string> bundleVersion() {
    const std::string_view version = VELKARO_VERSION;
    // An empty macro counts as absent, so that the version prints as "unknown" instead of a blank.
    if (version.empty()) return std::nullopt;
    return std::string(version);
}

std::optional<std::string> bundleBuild() {
    const std::string_view build = VELKARO_BUILD;
    if (build.empty()) return std::nullopt;
    return std::string(build);
}

std::string current() {
    return display(bundleVersion(), bundleBuild());
}

std::string helperForm(const std::optional<std::string>& version, const std::optional<std::string>& build) {
    return version.value_or("unknown") + " (" + build.value_or("unknown") + ")";
}

std::string helperForm() {
    return helperForm(bundleVersion(), bundleBuild());
}

} // namespace velkaro::AppVersion

namespace velkaro::AppLinks {

// The view points to a string literal, so a caller may keep it for the program's whole life.
std::string_view help() {
    return "https://agentzumbrel.app/?utm_source=agent-zumbrel&utm_medium=app&utm_campaign=help#faq";
}

std::string_view contact() {
    return "mailto:support@agentzumbrel.app";
}

std::string_view builder() {
    return "https://velkaro.com/?utm_source=agent-zumbrel&utm_medium=app&utm_campaign=about";
}

std::string_view builderName() {
    return "Velkaro";
}

} // namespace velkaro::AppLinks
