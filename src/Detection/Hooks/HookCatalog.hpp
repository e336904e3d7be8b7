#pragma once

#include "Detection/ReportedState.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The six agents whose settings can carry the system's hooks, and every text the system
// writes into those settings: the shell command of a JSON hook handler and the whole
// JavaScript file of the opencode plug-in and of the Pi extension. All of them start the
// hook command of the install folder they are given (`hookCommandPath`).
namespace velkaro {

struct HookCatalogEntry {
    // How hooks are added to the agent's settings file.
    struct Format {
        enum class Kind {
            jsonHookGroups, // object at `keyPath`: event name -> list of groups {"matcher"?, "hooks":
                            // [handlers]}
            jsonFlatHooks,  // object at `keyPath`: event name -> list of handlers
            pluginFile,     // a JavaScript file the system writes whole
        };
        Kind kind = Kind::pluginFile;
        std::vector<std::string> keyPath; // member names from the root to the hooks object

        [[nodiscard]] static Format jsonHookGroups(std::vector<std::string> keyPath) {
            return {Kind::jsonHookGroups, std::move(keyPath)};
        }
        [[nodiscard]] static Format jsonFlatHooks(std::vector<std::string> keyPath) {
            return {Kind::jsonFlatHooks, std::move(keyPath)};
        }
        [[nodiscard]] static Format pluginFile() { return {Kind::pluginFile, {}}; }
        [[nodiscard]] bool isJSON() const { return kind != Kind::pluginFile; }
        [[nodiscard]] bool isFlat() const { return kind == Kind::jsonFlatHooks; }
        bool operator==(const Format&) const = default;
    };

    std::string id;          // the hook agent name
    std::string displayName; // the agent's name as the user knows it
    std::string configPath;  // relative to the home folder
    Format format;
    // Reported states the hooks add to what is otherwise seen of the agent.
    std::vector<ReportedState> adds;
    std::string benefit;                     // one user-facing sentence
    std::optional<std::string> afterInstall; // what the user still has to do, if anything
    std::string confirmedBy;                 // provenance of the file form and event names

    bool operator==(const HookCatalogEntry&) const = default;
};

struct HookCatalog {
    // A JSON hook handler whose first "command" contains this belongs to the system.
    static constexpr std::string_view marker = "/bin/VelkaroHook";
    // A plug-in file containing this was written by the system.
    static constexpr std::string_view pluginMarker = "agent-zumbrel-hook";
    // The text version of JSON hook entries, passed to the hook command as "v=1".
    static constexpr int jsonTextVersion = 1;
    static constexpr int pluginVersion = 3;      // the opencode plug-in
    static constexpr int piExtensionVersion = 2; // the Pi extension

    // Claude, Codex, Droid, opencode, Pi and Cursor, in that order.
    [[nodiscard]] static const std::vector<HookCatalogEntry>& entries();
    [[nodiscard]] static const HookCatalogEntry* entry(std::string_view id);

    // The shell command of a JSON hook handler:
    //   [ -x 'P' ] && 'P' <agent> <event> v=1 || true
    // with P the hook command in `installFolder`, single-quoted for a POSIX shell. It runs
    // the hook command only when it is there, and always exits with status 0.
    [[nodiscard]] static std::string command(std::string_view agent, std::string_view event,
                                             const std::filesystem::path& installFolder);
    // The current opencode plug-in and Pi extension texts.
    [[nodiscard]] static std::string pluginSource(const std::filesystem::path& installFolder);
    [[nodiscard]] static std::string piExtensionSource(const std::filesystem::path& installFolder);
    // The current text for a plug-in file entry (the Pi extension for "pi") and its version.
    [[nodiscard]] static std::string currentPluginText(const HookCatalogEntry& entry,
                                                       const std::filesystem::path& installFolder);
    [[nodiscard]] static int currentPluginVersion(const HookCatalogEntry& entry);

    // `text` inside single quotes for a POSIX shell: each ' becomes '\''.
    [[nodiscard]] static std::string shellQuoted(std::string_view text);
};

// The exact texts of plug-in versions written before the current ones, so that an
// unedited older file can be told from one the user changed.
struct HookPluginHistory {
    // The version on a text's first line ("// agent-zumbrel-hook v=<n>"); nothing when the
    // first line is not that.
    [[nodiscard]] static std::optional<int> version(std::string_view source);
    // The text `version` wrote for `entry`; nothing for the current versions and for
    // versions that never existed.
    [[nodiscard]] static std::optional<std::string> source(const HookCatalogEntry& entry, int version,
                                                           const std::filesystem::path& installFolder);
};

} // namespace velkaro
