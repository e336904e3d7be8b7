#pragma once

#include "Detection/Hooks/HookCatalog.hpp"
#include "Detection/Hooks/HookConfigEditor.hpp"
#include "Detection/Hooks/HookInstallRecord.hpp"
#include "Platform/Clocks.hpp"
#include "Platform/Places.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace velkaro {

// Adds the system's hooks to one hook-capable agent's settings file, takes them out again
// and keeps the plug-in files it wrote current. The only writer of agents' settings files.
//
// Every operation either succeeds or raises a HookInstallError with nothing on disk
// changed: each write compares the file's current bytes with the bytes that were read
// (the unchanged-since-read test), files are replaced atomically and keep their
// permissions, and a symbolic link to a settings file is written through and stays a link.
// Before a settings file (or a plug-in file the user edited) is overwritten, its old bytes
// are kept in a backup next to the link-resolved file; the 3 newest backups of a file stay.
//
// A plain value; it holds no state in memory and takes no lock.
struct HookInstaller {
    std::filesystem::path home;          // agents' settings paths are relative to it
    std::filesystem::path supportFolder; // install records in "hook-installs", hook state files in "hooks"
    std::filesystem::path installFolder = defaultInstallFolder; // whose hook command the hooks run
    std::function<Date()> now = [] { return SystemClocks::shared().wallNow(); }; // names backups

    // Between a settings file's name and the time stamp in its backups' names.
    static constexpr std::string_view backupInfix = ".agent-zumbrel-backup-";
    static constexpr std::size_t keptBackups = 3;

    // The installer of the current user's places.
    [[nodiscard]] static HookInstaller
    forUser(const Places& places, const std::filesystem::path& installFolder = defaultInstallFolder);

    // Adds or updates the system's hooks for the entry (with backup and install record).
    [[nodiscard]] std::expected<void, HookInstallError> install(const HookCatalogEntry& entry) const;
    // Removes them, undoes what the install did to the file, and deletes the agent's hook
    // state files.
    [[nodiscard]] std::expected<void, HookInstallError> uninstall(const HookCatalogEntry& entry) const;
    // Replaces plug-in files that hold an unedited older text of the system by the current
    // text; returns the entries it updated, in catalog order. Never fails.
    std::vector<HookCatalogEntry> updateOwnFiles() const;

    // ~/.claude, ~/.codex, ~/.factory, ~/.config/opencode, ~/.pi, ~/.cursor.
    [[nodiscard]] std::filesystem::path agentFolder(const HookCatalogEntry& entry) const;
    [[nodiscard]] std::filesystem::path settingsPath(const HookCatalogEntry& entry) const;
    [[nodiscard]] std::filesystem::path recordPath(const HookCatalogEntry& entry) const;
    [[nodiscard]] std::filesystem::path hookStateFolder() const { return supportFolder / "hooks"; }

    // The status shown for the entry: `configMissing` without the agent's folder,
    // `notInstalled` without a settings file, `unreadable` when something else than a
    // readable file is there, else the status of its bytes.
    [[nodiscard]] HookStatus currentStatus(const HookCatalogEntry& entry) const;

    // The stored install record of a JSON entry; nothing when missing or undecodable.
    [[nodiscard]] std::optional<HookInstallRecord> record(const HookCatalogEntry& entry) const;

    // The primitives every change goes through.
    //
    // Writes `bytes` to the link-resolved `url` when the file still holds `expected` (none:
    // when there is still no file). Returns the backup made, if any; it never takes a name
    // in `recordedBackups` (an install record's list), even one pruned since.
    [[nodiscard]] std::expected<std::optional<std::filesystem::path>, HookInstallError>
    write(std::string_view bytes, const std::filesystem::path& url,
          const std::optional<std::string>& expected, bool backup,
          const std::vector<std::string>& recordedBackups = {}) const;
    // Deletes `url` when it still holds `expected`. When any component of its path is a
    // symbolic link (the file itself, or a folder above it that the user keeps elsewhere),
    // the file is kept and set to the blank document instead. True when it was deleted.
    [[nodiscard]] std::expected<bool, HookInstallError> remove(const std::filesystem::path& url,
                                                               const std::string& expected) const;
    // Keeps the `kept` newest backups of `file` (by their modification time, then by the
    // time stamp and counter in their names) and deletes the others. Failures are ignored.
    static void pruneBackups(const std::filesystem::path& file, std::size_t kept = keptBackups);
    // Deletes each file whose name contains the backup infix; failures are ignored.
    static void removeBackups(const std::vector<std::filesystem::path>& backups);

  private:
    [[nodiscard]] bool agentIsSetUp(const HookCatalogEntry& entry) const;
    [[nodiscard]] std::filesystem::path backupURL(const std::filesystem::path& target,
                                                  const std::vector<std::string>& taken) const;
    void save(const HookInstallRecord& record, const HookCatalogEntry& entry) const;
    void forgetRecord(const HookCatalogEntry& entry) const;
    void forgetStates(const HookCatalogEntry& entry) const;
    [[nodiscard]] std::expected<void, HookInstallError>
    installPlugin(const HookCatalogEntry& entry, const std::optional<std::string>& old) const;
    [[nodiscard]] std::expected<void, HookInstallError>
    installJSON(const HookCatalogEntry& entry, const std::optional<std::string>& old) const;
};

} // namespace velkaro
