#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// Looks up an environment variable; tests pass their own.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
[[nodiscard]] EnvironmentLookup processEnvironment();

// Whether XDG_CURRENT_DESKTOP's value (a colon-separated list, "ubuntu:GNOME") names the
// desktop `name`, in any case of the letters A to Z.
[[nodiscard]] bool namesDesktop(std::string_view currentDesktops, std::string_view name);

inline constexpr std::string_view bundleIdentifier = "com.velkaro.app";

// Where the installed application lives (the build's install folder, /opt/agent-zumbrel
// unless configured otherwise); executables are in its "bin/". Every function that needs it
// takes it as a parameter, so tests and development builds use their own.
[[nodiscard]] std::filesystem::path builtInstallFolder();
inline const std::filesystem::path defaultInstallFolder = builtInstallFolder();
// The hook command inside an install folder.
[[nodiscard]] std::filesystem::path hookCommandPath(const std::filesystem::path& installFolder);
// The application's executable inside an install folder.
[[nodiscard]] std::filesystem::path applicationPath(const std::filesystem::path& installFolder);

// The folders of one user, resolved from the environment.
struct Places {
    std::filesystem::path home;          // $HOME, else the password database's entry
    std::filesystem::path configFolder;  // $XDG_CONFIG_HOME, else ~/.config
    std::filesystem::path supportFolder; // $XDG_DATA_HOME/com.velkaro.app, else ~/.local/share/com.velkaro.app
    std::filesystem::path hookFolder;    // $VELKARO_HOOKS_DIR when absolute, else supportFolder/hooks

    [[nodiscard]] std::filesystem::path hookInstallRecords() const { return supportFolder / "hook-installs"; }
    [[nodiscard]] std::filesystem::path labFolder() const { return supportFolder / "lab"; }

    // Relative XDG values are ignored, as the XDG rules say, and so are relative HOME and
    // VELKARO_HOOKS_DIR values.
    [[nodiscard]] static Places resolve(const EnvironmentLookup& environment);
    [[nodiscard]] static Places current() { return resolve(processEnvironment()); }
};

// The absolute folders of a ':'-separated list in the environment ($XDG_DATA_DIRS, $PATH),
// in order; relative entries are left out, as the XDG rules say, and `fallback` stands in
// for a variable that is unset or empty.
[[nodiscard]] std::vector<std::filesystem::path> folderList(const EnvironmentLookup& environment,
                                                            std::string_view name, std::string_view fallback);

// Where desktop entries are looked up, earlier folders first: "applications" in
// $XDG_DATA_HOME (else ~/.local/share), then in each of $XDG_DATA_DIRS (else
// /usr/local/share and /usr/share).
[[nodiscard]] std::vector<std::filesystem::path> applicationFolders(const EnvironmentLookup& environment);

} // namespace velkaro
