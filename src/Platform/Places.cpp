/*
 * Works out a user's folders from environment variables, all of them read through the lookup the
 * caller passes in. A variable that names a single folder counts only when it holds an absolute
 * path; otherwise a default built on the home folder stands in. List variables are split at colons
 * and filtered in the same spirit, entry by entry. Nothing here creates a folder or checks that
 * one exists.
 */
#include "Platform/Places.hpp"

#include "Platform/Text.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace velkaro {
namespace {

// Unset, empty and relative values all come back as nothing, so callers can chain `value_or` with
// their default. The empty check has to precede `front()`, which is undefined on an empty string.
std::optional<std::filesystem::path> absoluteValue(const EnvironmentLookup& environment, std::string_view name) {
    auto value = environment(name);
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

std::filesystem::path passwordHome() {
    // `entry`'s strings point into this buffer, so `pw_dir` has to be copied into a path before
    // the function returns. A user without an entry gives 0 with a null `result`, which is why
    // both are tested.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    // Still an absolute path, so the folders derived from home stay absolute too.
    return "/";
}

} // namespace

EnvironmentLookup processEnvironment() {
    return [](std::string_view name) -> std::optional<std::string> {
        // The copy supplies the terminating NUL that `getenv` needs and a string_view does not
        // promise.
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

bool namesDesktop(std::string_view currentDesktops, std::string_view name) {
    const std::string wanted = lowercased(name);
    while (true) {
        const std::size_t colon = currentDesktops.find(':');
        // Whole entries are compared, never parts of them. For "ubuntu:GNOME" and "gnome", the
        // first round compares "ubuntu", seven characters are dropped, and "gnome" then matches.
        // On the last entry `colon` is npos, so `substr` takes all that is left.
        if (lowercased(currentDesktops.substr(0, colon)) == wanted) return true;
        if (colon == std::string_view::npos) return false;
        currentDesktops.remove_prefix(colon + 1);
    }
}

std::filesystem::path builtInstallFolder() { return VELKARO_INSTALL_FOLDER; }

std::filesystem::path hookCommandPath(const std::filesystem::path& installFolder) {
    return installFolder / "bin" / "VelkaroHook";
}

std::filesystem::path applicationPath(const std::filesystem::path& installFolder) {
    return installFolder / "bin" / "Velkaro";
}

Places Places::resolve(const EnvironmentLookup& environment) {
    Places places;
    // The password database only when $HOME does not say: the hook command resolves its
    // folder on every agent event.
    auto home = absoluteValue(environment, "HOME");
    places.home = home ? *home : passwordHome();
    places.configFolder = absoluteValue(environment, "XDG_CONFIG_HOME").value_or(places.home / ".config");
    const auto dataHome = absoluteValue(environment, "XDG_DATA_HOME").value_or(places.home / ".local" / "share");
    places.supportFolder = dataHome / std::string(bundleIdentifier);
    // A relative value would put the hook state into whatever folder an agent runs in.
    places.hookFolder = absoluteValue(environment, "VELKARO_HOOKS_DIR").value_or(places.supportFolder / "hooks");
    return places;
}

std::vector<std::filesystem::path> folderList(const EnvironmentLookup& environment, std::string_view name,
                                              std::string_view fallback) {
    const auto value = environment(name);
    // `rest` views into `value`, which must therefore live as long as the loop. A list that is set
    // but holds only relative entries gives an empty result, not the fallback.
    std::string_view rest = value && !value->empty() ? std::string_view(*value) : fallback;
    std::vector<std::filesystem::path> folders;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::filesystem::path folder(rest.substr(0, colon));
        if (folder.is_absolute()) folders.push_back(folder);
        // With "/a::b:/c" the empty entry and "b" are not absolute, so the result is "/a", "/c".
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return folders;
}

std::vector<std::filesystem::path> applicationFolders(const EnvironmentLookup& environment) {
    // The argument of `value_or` is evaluated even when XDG_DATA_HOME is set, so each call
    // resolves all places, and reads the password database if HOME is no use.
    std::vector<std::filesystem::path> folders{
        absoluteValue(environment, "XDG_DATA_HOME").value_or(Places::resolve(environment).home / ".local/share")};
    for (auto& folder : folderList(environment, "XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        folders.push_back(std::move(folder));
    for (auto& folder : folders)
        folder /= "applications";
    return folders;
}

} // namespace velkaro
