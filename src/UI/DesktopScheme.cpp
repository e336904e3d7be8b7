/*
 * Turns what the portal, KDE and GTK say into dark, light or unknown, and holds the process's
 * current answer. The parsers keep no state and answer unknown where their source says nothing
 * usable, so that `firstKnown` can go on to the next source. `ofDesktop` reads the environment and
 * files but stores nothing: a caller has to pass a result to `set` before `current` and the
 * subscribers of `changes` learn of it.
 */
#include "UI/DesktopScheme.hpp"

#include "Platform/DesktopEntry.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Text.hpp"
#include "UI/Ink.hpp"

#include <string>
#include <vector>

namespace velkaro {
namespace {

constexpr std::size_t settingsFileLimit = 1 << 20;

// The value of `key` in `group` of a key file; the first one written counts.
std::optional<std::string> iniValue(std::string_view text, std::string_view group, std::string_view key) {
    return DesktopEntry::parse(text, group).value(key);
}

// "r,g,b" with each part 0 to 255.
std::optional<std::vector<int>> colour(std::string_view text) {
    std::vector<int> parts;
    // With no comma left, substr(0, npos) takes the whole rest, so the last part passes the same
    // checks before the loop ends. "35,38,41" gives 35, 38 and 41; "35,38,256" fails on the range,
    // "35,38" on the count below.
    while (true) {
        const std::size_t comma = text.find(',');
        const std::optional<long long> value = parseInteger(trimmed(text.substr(0, comma)));
        if (!value || *value < 0 || *value > 255) return std::nullopt;
        parts.push_back(static_cast<int>(*value));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (parts.size() != 3) return std::nullopt;
    return parts;
}

// The one value behind `current`, `set` and `changes`. As a function-local static it exists before
// its first use, whatever the order in which other statics are built.
Published<SchemePreference>& setting() {
    static Published<SchemePreference> value(SchemePreference::unknown);
    return value;
}

} // namespace

SchemePreference DesktopScheme::fromPortal(std::optional<std::uint32_t> colorScheme) {
    if (colorScheme == 1U) return SchemePreference::dark;
    if (colorScheme == 2U) return SchemePreference::light;
    return SchemePreference::unknown;
}

SchemePreference DesktopScheme::fromGtkTheme(std::string_view name) {
    const std::string theme = lowercased(trimmed(name));
    return theme.ends_with("-dark") || theme.ends_with(":dark") ? SchemePreference::dark : SchemePreference::unknown;
}

SchemePreference DesktopScheme::fromGtkSettings(std::string_view text) {
    const std::optional<std::string> prefersDark = iniValue(text, "Settings", "gtk-application-prefer-dark-theme");
    // Any other value is no vote for light: with a 0 here and the theme "Adwaita-dark" the answer
    // is still dark.
    if (prefersDark && (lowercased(*prefersDark) == "true" || *prefersDark == "1")) return SchemePreference::dark;
    const std::optional<std::string> theme = iniValue(text, "Settings", "gtk-theme-name");
    return theme ? fromGtkTheme(*theme) : SchemePreference::unknown;
}

SchemePreference DesktopScheme::fromKdeGlobals(std::string_view text) {
    // A background that is not a valid colour does not end the search; the scheme's name is tried
    // next.
    if (const auto background = iniValue(text, "Colors:Window", "BackgroundNormal")) {
        if (const auto rgb = colour(*background))
            return Ink::isDarkColour(QColor((*rgb)[0], (*rgb)[1], (*rgb)[2])) ? SchemePreference::dark
                                                                              : SchemePreference::light;
    }
    const std::optional<std::string> scheme = iniValue(text, "General", "ColorScheme");
    if (scheme && lowercased(*scheme).find("dark") != std::string::npos) return SchemePreference::dark;
    return SchemePreference::unknown;
}

SchemePreference DesktopScheme::ofDesktop(const EnvironmentLookup& environment, const std::filesystem::path& configFolder) {
    const auto file = [&](const char* name) {
        // With an empty folder the path would be relative to the working directory, so nothing is
        // read.
        return configFolder.empty() ? std::nullopt : readSmallFile(configFolder / name, settingsFileLimit);
    };
    SchemePreference kde = SchemePreference::unknown;
    if (namesDesktop(environment("XDG_CURRENT_DESKTOP").value_or(""), "KDE"))
        if (const auto globals = file("kdeglobals")) kde = fromKdeGlobals(*globals);
    const std::optional<std::string> gtkTheme = environment("GTK_THEME");
    const std::optional<std::string> gtkSettings = file("gtk-3.0/settings.ini");
    // A GTK_THEME of "Adwaita" is unknown and leaves the decision to settings.ini, while a light
    // KDE background wins over a dark GTK theme.
    return firstKnown({kde, gtkTheme ? fromGtkTheme(*gtkTheme) : SchemePreference::unknown,
                       gtkSettings ? fromGtkSettings(*gtkSettings) : SchemePreference::unknown});
}

SchemePreference DesktopScheme::firstKnown(std::initializer_list<SchemePreference> preferences) {
    for (const SchemePreference preference : preferences)
        if (preference != SchemePreference::unknown) return preference;
    return SchemePreference::unknown;
}

SchemePreference DesktopScheme::current() { return setting().value(); }

void DesktopScheme::set(SchemePreference preference) {
    if (setting().value() != preference) setting().publish(preference);
}

Observable<SchemePreference>& DesktopScheme::changes() { return setting(); }

} // namespace velkaro
