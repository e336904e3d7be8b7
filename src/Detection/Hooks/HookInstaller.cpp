#include "Detection/Hooks/HookInstaller.hpp"

#include "Detection/Hooks/HookStateReader.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Json.hpp"
#include "Platform/Log.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace velkaro {
namespace {

namespace fs = std::filesystem;

const Logger& log() {
    static const Logger logger("Hooks");
    return logger;
}

// Settings files are small; anything larger is not one.
constexpr std::size_t maxSettingsBytes = 16 * 1024 * 1024;
// A settings file the system creates is private to the user.
constexpr mode_t newSettingsMode = 0600;

bool somethingAt(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Writable for this process, and not marked read-only by its mode (root may write
// anything, but a file nobody may write is one the user wants left alone).
bool isWritable(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    return (info.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

// The bytes of an existing readable file, links followed.
std::optional<std::string> readExisting(const fs::path& path) {
    return readSmallFile(path, maxSettingsBytes);
}

// The file at `path`: nothing when nothing is there; `unreadable` when something is there
// that is not a readable file (a folder, a dangling link, no permission).
std::expected<std::optional<std::string>, HookInstallError> readCurrent(const fs::path& path) {
    if (!somethingAt(path)) return std::optional<std::string>{};
    auto bytes = readExisting(path);
    if (!bytes) return std::unexpected(HookInstallError::unreadable);
    return bytes;
}

// `path` with every symbolic link resolved; parts that do not exist yet are kept as given.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    auto result = fs::weakly_canonical(path, error);
    return error ? path : result;
}

std::string stampText(Date date) {
    const auto seconds = static_cast<std::time_t>(date);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    if (std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local) == 0) return "00000000-000000";
    return text;
}

// Creates `folder` and its missing parents with `mode` (less the umask); returns the ones
// it created, deepest last. On failure it removes what it created.
std::expected<std::vector<fs::path>, std::error_code> createFolders(const fs::path& folder,
                                                                    mode_t mode = 0777) {
    std::vector<fs::path> missing;
    for (fs::path at = folder; !at.empty() && !somethingAt(at); at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    std::ranges::reverse(missing);
    std::vector<fs::path> created;
    for (const auto& at : missing) {
        if (::mkdir(at.c_str(), mode) != 0 && errno != EEXIST) {
            const std::error_code error(errno, std::generic_category());
            for (auto it = created.rbegin(); it != created.rend(); ++it)
                ::rmdir(it->c_str());
            return std::unexpected(error);
        }
        created.push_back(at);
    }
    return created;
}

void removeFolders(const std::vector<fs::path>& created) {
    for (auto it = created.rbegin(); it != created.rend(); ++it)
        ::rmdir(it->c_str());
}

// The entries of a folder; nothing when it cannot be listed.
std::vector<fs::path> listFolder(const fs::path& folder) {
    std::vector<fs::path> paths;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error))
        paths.push_back(it->path());
    return paths;
}

bool isBlank(const std::optional<std::string>& bytes) {
    return bytes && isAllJSONSpace(*bytes);
}

} // namespace

HookInstaller HookInstaller::forUser(const Places& places, const fs::path& installFolder) {
    HookInstaller installer;
    installer.home = places.home;
    installer.supportFolder = places.supportFolder;
    installer.installFolder = installFolder;
    return installer;
}

// MARK: places

fs::path HookInstaller::agentFolder(const HookCatalogEntry& entry) const {
    std::vector<std::string> pieces;
    for (const auto& piece : fs::path(entry.configPath))
        if (!piece.empty() && piece != "/") pieces.push_back(piece.string());
    const std::size_t count =
        std::min<std::size_t>(!pieces.empty() && pieces[0] == ".config" ? 2 : 1, pieces.size());
    fs::path folder = home;
    for (std::size_t i = 0; i < count; ++i)
        folder /= pieces[i];
    return folder;
}

fs::path HookInstaller::settingsPath(const HookCatalogEntry& entry) const {
    return home / entry.configPath;
}

fs::path HookInstaller::recordPath(const HookCatalogEntry& entry) const {
    return supportFolder / "hook-installs" / (entry.id + ".json");
}

bool HookInstaller::agentIsSetUp(const HookCatalogEntry& entry) const {
    std::error_code error;
    return fs::is_directory(agentFolder(entry), error);
}

HookStatus HookInstaller::currentStatus(const HookCatalogEntry& entry) const {
    if (!agentIsSetUp(entry)) return HookStatus::configMissing();
    const fs::path path = settingsPath(entry);
    if (!somethingAt(path)) return HookStatus::notInstalled();
    auto bytes = readExisting(path);
    if (!bytes) return HookStatus::unreadable();
    return HookConfigEditor::status(*bytes, entry, installFolder);
}

// MARK: install and uninstall

std::expected<void, HookInstallError> HookInstaller::install(const HookCatalogEntry& entry) const {
    if (!agentIsSetUp(entry)) return std::unexpected(HookInstallError::configMissing);
    auto old = readCurrent(settingsPath(entry));
    if (!old) return std::unexpected(old.error());
    return entry.format.isJSON() ? installJSON(entry, *old) : installPlugin(entry, *old);
}

std::expected<void, HookInstallError>
HookInstaller::installPlugin(const HookCatalogEntry& entry, const std::optional<std::string>& old) const {
    if (old && !old->empty() &&
        HookConfigEditor::status(*old, entry, installFolder) == HookStatus::unreadable())
        return std::unexpected(HookInstallError::notOurFile);
    auto bytes = HookConfigEditor::installing(old.value_or(""), entry, installFolder, {});
    if (!bytes) return std::unexpected(bytes.error());
    // A file the user edited is kept in a backup, as a settings file would be; an
    // unedited earlier text of the system is not worth keeping.
    bool edited = false;
    if (old && !old->empty() && *old != *bytes) {
        const auto version = HookPluginHistory::version(*old);
        const auto earlier =
            version ? HookPluginHistory::source(entry, *version, installFolder) : std::nullopt;
        edited = !earlier || *earlier != *old;
    }
    auto written = write(*bytes, settingsPath(entry), old, /*backup=*/edited);
    if (!written) return std::unexpected(written.error());
    return {};
}

std::expected<void, HookInstallError>
HookInstaller::installJSON(const HookCatalogEntry& entry, const std::optional<std::string>& old) const {
    const auto stored = record(entry);
    HookPathSet keeping;
    if (stored) keeping.insert(stored->emptyBefore.begin(), stored->emptyBefore.end());

    auto bytes = HookConfigEditor::installing(old.value_or(""), entry, installFolder, keeping);
    if (!bytes) return std::unexpected(bytes.error());
    if (old && *bytes == *old) return {};

    const std::string base = isBlank(old) || !old ? std::string(HookConfigEditor::blankDocument) : *old;
    auto stripped = HookConfigEditor::uninstalling(base, entry, keeping, /*removingVersion=*/false);
    if (!stripped) return std::unexpected(stripped.error());
    const HookPathSet empties = HookConfigEditor::emptyContainers(*stripped, entry);
    const bool lacking = HookConfigEditor::lacksVersion(*stripped, entry).value_or(false);
    const auto interiors = HookConfigEditor::emptyInteriors(*stripped, entry);

    auto backup = write(*bytes, settingsPath(entry), old, /*backup=*/true,
                        stored ? stored->backups : std::vector<std::string>{});
    if (!backup) return std::unexpected(backup.error());

    // The facts of the first install carry over only while the system's handlers stayed
    // in the file; a stale record of an install since removed by hand does not.
    std::optional<HookInstallRecord> previous;
    if (old && HookConfigEditor::status(*old, entry, installFolder) == HookStatus::outdated())
        previous = stored;

    HookInstallRecord fresh;
    fresh.emptyBefore.assign(empties.begin(), empties.end()); // a std::set is already in ascending order
    fresh.createdFile = previous ? previous->createdFile : !old;
    fresh.addedVersion = lacking || (previous && previous->addedVersion);
    if (previous && previous->blankBefore)
        fresh.blankBefore = previous->blankBefore;
    else if (isBlank(old))
        fresh.blankBefore = *old;
    fresh.interiors = previous && !previous->interiors.empty() ? previous->interiors : interiors;
    if (previous) fresh.backups = previous->backups;
    if (*backup) fresh.backups.push_back((*backup)->filename().string());
    save(fresh, entry);
    return {};
}

std::expected<void, HookInstallError> HookInstaller::uninstall(const HookCatalogEntry& entry) const {
    const fs::path path = settingsPath(entry);
    if (!somethingAt(path)) {
        forgetStates(entry);
        return {};
    }
    auto current = readCurrent(path);
    if (!current) return std::unexpected(current.error());
    const std::string bytes = **current;

    if (!entry.format.isJSON()) {
        if (HookConfigEditor::status(bytes, entry, installFolder) == HookStatus::unreadable())
            return std::unexpected(HookInstallError::notOurFile);
        if (!isWritable(path)) return std::unexpected(HookInstallError::notWritable);
        if (::unlink(path.c_str()) != 0) return std::unexpected(HookInstallError::writeFailed);
        forgetStates(entry);
        return {};
    }

    const auto stored = record(entry);
    HookPathSet keeping;
    if (stored) keeping.insert(stored->emptyBefore.begin(), stored->emptyBefore.end());
    auto stripped = HookConfigEditor::uninstalling(bytes, entry, keeping, stored && stored->addedVersion);
    if (!stripped) return std::unexpected(stripped.error());

    std::string restored = *stripped;
    if (*stripped != bytes) {
        restored = HookConfigEditor::restoring(
            stored ? stored->interiors : std::vector<HookInstallRecord::Interior>{}, *stripped);
        if (stored && stored->blankBefore && isAllJSONSpace(*stored->blankBefore) &&
            restored == HookConfigEditor::blankDocument)
            restored = *stored->blankBefore;
    }

    const fs::path folder = resolved(path).parent_path();
    std::vector<fs::path> backups;
    if (stored)
        for (const auto& name : stored->backups)
            backups.push_back(folder / name);

    const auto restoredDocument = json::parse(restored);
    const bool restoredEmpty = restoredDocument && restoredDocument->is_object() && restoredDocument->empty();
    if (stored && stored->createdFile && restored != bytes && restoredEmpty) {
        auto removed = remove(path, bytes);
        if (!removed) return std::unexpected(removed.error());
        if (*removed) removeBackups(backups);
    } else if (restored != bytes && !backups.empty() && readExisting(backups.front()) == restored) {
        auto written = write(restored, path, bytes, /*backup=*/false);
        if (!written) return std::unexpected(written.error());
        removeBackups(backups);
    } else {
        auto written = write(restored, path, bytes, /*backup=*/true,
                             stored ? stored->backups : std::vector<std::string>{});
        if (!written) return std::unexpected(written.error());
    }
    forgetRecord(entry);
    forgetStates(entry);
    return {};
}

std::vector<HookCatalogEntry> HookInstaller::updateOwnFiles() const {
    std::vector<HookCatalogEntry> updated;
    for (const auto& entry : HookCatalog::entries()) {
        if (entry.format.isJSON() || !agentIsSetUp(entry)) continue;
        const fs::path path = settingsPath(entry);
        if (!somethingAt(path)) continue;
        const auto text = readExisting(path);
        if (!text) continue;
        if (HookConfigEditor::status(*text, entry, installFolder) != HookStatus::outdated()) continue;
        const auto version = HookPluginHistory::version(*text);
        if (!version) continue;
        if (HookPluginHistory::source(entry, *version, installFolder) != *text)
            continue; // edited by the user
        if (!install(entry)) continue;
        char line[256];
        std::snprintf(line, sizeof line, "updated %s of %s from v=%ld to v=%ld", path.filename().c_str(),
                      entry.id.c_str(), static_cast<long>(*version),
                      static_cast<long>(HookCatalog::currentPluginVersion(entry)));
        log().notice(line);
        updated.push_back(entry);
    }
    return updated;
}

// MARK: writing with the unchanged-since-read test

std::expected<std::optional<fs::path>, HookInstallError>
HookInstaller::write(std::string_view bytes, const fs::path& url, const std::optional<std::string>& expected,
                     bool backup, const std::vector<std::string>& recordedBackups) const {
    if (expected && bytes == *expected) return std::optional<fs::path>{};
    const fs::path target = resolved(url);

    if (!somethingAt(url)) {
        if (expected) return std::unexpected(HookInstallError::changedWhileEditing); // the file vanished
    } else {
        auto current = readExisting(url);
        if (!current) return std::unexpected(HookInstallError::unreadable);
        if (!expected || *current != *expected) return std::unexpected(HookInstallError::changedWhileEditing);
        if (!isWritable(target)) return std::unexpected(HookInstallError::notWritable);
    }

    auto created = createFolders(target.parent_path());
    if (!created) return std::unexpected(HookInstallError::writeFailed);

    mode_t mode = newSettingsMode;
    if (struct stat info{}; ::stat(target.c_str(), &info) == 0) mode = info.st_mode & 07777;

    std::optional<fs::path> backupPath;
    if (expected && backup) {
        backupPath = backupURL(target, recordedBackups);
        if (!writeFileAtomically(*backupPath, *expected, mode)) {
            removeFolders(*created);
            return std::unexpected(HookInstallError::writeFailed);
        }
    }
    if (!writeFileAtomically(target, bytes, mode)) {
        // Leave nothing behind: the backup and any folder made for this write go again.
        if (backupPath) ::unlink(backupPath->c_str());
        removeFolders(*created);
        return std::unexpected(HookInstallError::writeFailed);
    }
    if (backupPath) pruneBackups(target);
    return backupPath;
}

std::expected<bool, HookInstallError> HookInstaller::remove(const fs::path& url,
                                                            const std::string& expected) const {
    if (resolved(url) != fs::absolute(url).lexically_normal()) {
        // A link on the way is the user's (a settings file or a whole agent folder kept
        // elsewhere, say with the dotfiles): keep the file and leave it an empty object.
        auto written = write(HookConfigEditor::blankDocument, url, expected, /*backup=*/true);
        if (!written) return std::unexpected(written.error());
        return false;
    }
    if (!somethingAt(url)) return std::unexpected(HookInstallError::changedWhileEditing);
    auto current = readExisting(url);
    if (!current) return std::unexpected(HookInstallError::unreadable);
    if (*current != expected) return std::unexpected(HookInstallError::changedWhileEditing);
    if (!isWritable(url)) return std::unexpected(HookInstallError::notWritable);
    if (::unlink(url.c_str()) != 0) return std::unexpected(HookInstallError::writeFailed);
    return true;
}

// MARK: backups

fs::path HookInstaller::backupURL(const fs::path& target, const std::vector<std::string>& taken) const {
    // A name an install record still lists stays that file's, even after it was pruned: a
    // reused name would make the record list it twice and call a newer file the oldest.
    const auto isFree = [&](const fs::path& candidate) {
        return !somethingAt(candidate) && std::ranges::find(taken, candidate.filename().string()) == taken.end();
    };
    const fs::path first =
        target.parent_path() / (target.filename().string() + std::string(backupInfix) + stampText(now()));
    if (isFree(first)) return first;
    for (int counter = 2;; ++counter) {
        fs::path candidate = first;
        candidate += "-" + std::to_string(counter);
        if (isFree(candidate)) return candidate;
    }
}

void HookInstaller::pruneBackups(const fs::path& file, std::size_t kept) {
    const std::string prefix = file.filename().string() + std::string(backupInfix);
    struct Backup {
        std::tuple<std::int64_t, std::int64_t, std::string, long> order; // mtime s, ns, stamp, counter
        fs::path path;
    };
    std::vector<Backup> backups;
    for (const auto& path : listFolder(file.parent_path())) {
        const std::string name = path.filename().string();
        if (!name.starts_with(prefix)) continue;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) continue;
        // "<stamp>" or "<stamp>-<counter>": a second backup within one second is "-2", ...
        std::string stamp = name.substr(prefix.size());
        long counter = 1;
        if (const auto dash = stamp.rfind('-'); dash != std::string::npos && dash > 8) {
            long parsed = 0;
            const auto digits = std::string_view(stamp).substr(dash + 1);
            const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
            if (failure == std::errc{} && end == digits.data() + digits.size()) {
                counter = parsed;
                stamp.resize(dash);
            }
        }
        backups.push_back({{info.st_mtim.tv_sec, info.st_mtim.tv_nsec, stamp, counter}, path});
    }
    if (backups.size() <= kept) return;
    std::ranges::sort(backups, {}, &Backup::order);
    for (std::size_t i = 0; i + kept < backups.size(); ++i)
        ::unlink(backups[i].path.c_str());
}

void HookInstaller::removeBackups(const std::vector<fs::path>& backups) {
    for (const auto& backup : backups)
        if (backup.filename().string().find(backupInfix) != std::string::npos) ::unlink(backup.c_str());
}

// MARK: records and hook state files

std::optional<HookInstallRecord> HookInstaller::record(const HookCatalogEntry& entry) const {
    auto bytes = readSmallFile(recordPath(entry), maxSettingsBytes);
    if (!bytes) return std::nullopt;
    return HookInstallRecord::decode(*bytes);
}

void HookInstaller::save(const HookInstallRecord& installRecord, const HookCatalogEntry& entry) const {
    // The records' folder, and any folder above it made for it, are private to the user.
    const fs::path path = recordPath(entry);
    auto created = createFolders(path.parent_path(), 0700);
    if (!created) return;
    for (const auto& folder : *created)
        ::chmod(folder.c_str(), 0700);
    (void)writeFileAtomically(path, installRecord.encode());
}

void HookInstaller::forgetRecord(const HookCatalogEntry& entry) const {
    ::unlink(recordPath(entry).c_str());
}

void HookInstaller::forgetStates(const HookCatalogEntry& entry) const {
    const std::string prefix = entry.id + "-";
    for (const auto& path : listFolder(hookStateFolder())) {
        const std::string name = path.filename().string();
        // Only the agent's own state files, named as the hook command names them.
        if (name.starts_with(prefix) && HookStateReader::isStateFileName(name)) ::unlink(path.c_str());
    }
}

} // namespace velkaro
