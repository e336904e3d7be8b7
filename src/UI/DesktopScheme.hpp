#pragma once

#include "Platform/Places.hpp"
#include "Platform/Published.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace velkaro {

// Whether the desktop is dark or light, as far as anything says.
enum class SchemePreference { unknown, dark, light };

// The desktop's colour scheme as the process follows it, for what is drawn on the desktop
// itself (the tray icon): the desktop portal's preference where it states one, else the
// desktop's own setting where one is known. The application feeds it; tests and tools set
// it in-process. Main thread only.
namespace DesktopScheme {

// The portal's org.freedesktop.appearance color-scheme: 1 dark, 2 light; 0 (no
// preference), another value or none: unknown.
[[nodiscard]] SchemePreference fromPortal(std::optional<std::uint32_t> colorScheme);

// A GTK theme name ("Adwaita-dark", GTK_THEME's "Adwaita:dark"): dark when it ends in
// "-dark" or names the dark variant, in any case; unknown otherwise, as a theme's name
// does not tell whether it is light.
[[nodiscard]] SchemePreference fromGtkTheme(std::string_view name);

// GTK's settings.ini: dark while it asks applications for dark themes
// (gtk-application-prefer-dark-theme), else what its gtk-theme-name says.
[[nodiscard]] SchemePreference fromGtkSettings(std::string_view text);

// KDE's kdeglobals: the window background of its colour scheme ([Colors:Window]
// BackgroundNormal, "r,g,b") is dark or light, as `Ink::isDarkColour` tells; without one, a
// scheme name ([General] ColorScheme) with "dark" in it is dark; unknown otherwise.
[[nodiscard]] SchemePreference fromKdeGlobals(std::string_view text);

// The desktop's own setting, read now: KDE's colour scheme on KDE (XDG_CURRENT_DESKTOP
// names it), else GTK_THEME, else GTK's settings.ini in the config folder; the first that
// says dark or light counts.
[[nodiscard]] SchemePreference ofDesktop(const EnvironmentLookup& environment, const std::filesystem::path& configFolder);

// The first of `preferences` that is not unknown; unknown when none is.
[[nodiscard]] SchemePreference firstKnown(std::initializer_list<SchemePreference> preferences);

[[nodiscard]] SchemePreference current();
// Stores `preference` and tells subscribers when it differs from the current value.
void set(SchemePreference preference);
// Subscribers hear each change before it is stored.
[[nodiscard]] Observable<SchemePreference>& changes();

} // namespace DesktopScheme

} // namespace velkaro
