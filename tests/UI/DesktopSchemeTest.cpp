// The desktop's own colour-scheme settings, read from the files a desktop writes.
#include "UI/DesktopScheme.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace velkaro {
namespace {

using P = SchemePreference;

// Each case supplies both the environment and the configuration folder, so the desktop on which
// the tests run has no say in the result.
TEST(DesktopScheme, TheDesktopsOwnSettingsSayDarkOrLight) {
    struct Case {
        const char* name;
        const char* desktop;                 // XDG_CURRENT_DESKTOP
        std::optional<std::string> gtkTheme; // GTK_THEME
        std::map<std::string, std::string> files;
        P scheme;
    };
    const std::string breezeDark = "[General]\nColorScheme=BreezeDark\n\n[Colors:Window]\nBackgroundNormal=32,35,38\n";
    // The spaces around the equals sign and the commas are part of the test: the reader has to
    // accept them.
    const std::string breeze = "[General]\nColorScheme=BreezeLight\n[Colors:Window]\nBackgroundNormal = 239, 240, 241\n";
    // On KDE the window colour comes before the GTK settings, and the scheme's name counts when
    // there is no usable colour. In the broken case 300 is not a valid colour part, and the name
    // Breeze does not say dark, so the result is unknown. Light comes only from a light colour
    // here: a theme without a dark name gives unknown.
    const Case cases[] = {
        {"KDE with a dark window colour", "KDE", {}, {{"kdeglobals", breezeDark}}, P::dark},
        {"KDE with a light window colour, though GTK is dark", "KDE", {}, {{"kdeglobals", breeze},
                                                                         {"gtk-3.0/settings.ini", "[Settings]\ngtk-theme-name=Breeze-dark\n"}},
         P::light},
        {"KDE without colours: the scheme's name", "ubuntu:KDE", {}, {{"kdeglobals", "[General]\nColorScheme=MyDarkOne\n"}}, P::dark},
        {"KDE's file on another desktop is not read", "XFCE", {}, {{"kdeglobals", breezeDark}}, P::unknown},
        {"a broken colour, a light name", "KDE", {}, {{"kdeglobals", "[Colors:Window]\nBackgroundNormal=300,0,0\n[General]\nColorScheme=Breeze\n"}},
         P::unknown},
        {"GTK_THEME's dark variant", "XFCE", "Adwaita:dark", {}, P::dark},
        {"GTK's settings: a dark theme", "XFCE", {}, {{"gtk-3.0/settings.ini", "[Settings]\ngtk-theme-name = Greybird-Dark\n"}}, P::dark},
        {"GTK's settings: dark asked for", "LXDE", {}, {{"gtk-3.0/settings.ini", "[Settings]\ngtk-application-prefer-dark-theme=1\n"}},
         P::dark},
        {"a theme's name in another group", "XFCE", {}, {{"gtk-3.0/settings.ini", "[Other]\ngtk-theme-name=Adwaita-dark\n"}}, P::unknown},
        {"a light theme says nothing", "XFCE", "Adwaita", {{"gtk-3.0/settings.ini", "[Settings]\ngtk-theme-name=Adwaita\n"}}, P::unknown},
        {"nothing at all", "", {}, {}, P::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps one case's files from being read in the next.
        const testing::TempDir config;
        for (const auto& [name, text] : c.files) config.write(name, text);
        const EnvironmentLookup environment = [&](std::string_view name) -> std::optional<std::string> {
            // This variable is always set, if need be to an empty text, whereas `GTK_THEME` is
            // unset in the cases that leave it out.
            if (name == "XDG_CURRENT_DESKTOP") return c.desktop;
            if (name == "GTK_THEME") return c.gtkTheme;
            return std::nullopt;
        };
        EXPECT_EQ(DesktopScheme::ofDesktop(environment, config.path()), c.scheme);
    }
}

TEST(DesktopScheme, ThePortalsSchemeAndThemeNames) {
    EXPECT_EQ(DesktopScheme::fromPortal(1U), P::dark);
    EXPECT_EQ(DesktopScheme::fromPortal(2U), P::light);
    // An explicit 0 and a missing answer mean the same: no preference.
    EXPECT_EQ(DesktopScheme::fromPortal(0U), P::unknown);
    EXPECT_EQ(DesktopScheme::fromPortal(std::nullopt), P::unknown);
    // The suffix is matched without regard to case. KDE scheme names are read more loosely:
    // MyDarkOne counts as dark above.
    EXPECT_EQ(DesktopScheme::fromGtkTheme("Yaru-DARK"), P::dark);
    EXPECT_EQ(DesktopScheme::fromGtkTheme("Darkness"), P::unknown) << "only the dark variant's suffix says";
}

} // namespace
} // namespace velkaro
