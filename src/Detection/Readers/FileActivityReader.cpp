/*
 * Detects changes in a set of files by comparing two snapshots of their sizes and modification
 * times. A target is resolved to candidate paths, these are reduced to existing regular files, and
 * the sorted result is compared with an earlier snapshot by path. The functions here do not update
 * the `previous` field; keeping the last snapshot for the next comparison is left to the caller.
 */
#include "Detection/Readers/FileActivityReader.hpp"

#include "Platform/Places.hpp"

#include <algorithm>
#include <fnmatch.h>
#include <limits>
#include <sys/stat.h>
#include <unordered_map>

namespace velkaro {
namespace {

std::optional<FileSnapshot> snapshotOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    if (!S_ISREG(info.st_mode)) return std::nullopt; // a folder or a device named like a database
    return FileSnapshot{
        .path = path.string(),
        .size = info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size),
        .modifiedAt = static_cast<Date>(info.st_mtim.tv_sec) + static_cast<Date>(info.st_mtim.tv_nsec) / 1e9,
    };
}

std::vector<std::filesystem::path> candidates(const FileActivityReader::Target& target) {
    // Explicit paths are passed on unchecked; snapshotOf later drops those that do not exist.
    if (const auto* paths = std::get_if<FileActivityReader::Paths>(&target)) return paths->files;
    const auto& directory = std::get<FileActivityReader::Directory>(target);
    std::vector<std::filesystem::path> result;
    std::error_code ec;
    std::filesystem::directory_iterator it(directory.folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // fnmatch returns 0 on a match, so any other result, including an error, skips the name.
        if (::fnmatch(directory.glob.c_str(), name.c_str(), 0) != 0) continue;
        result.push_back(directory.folder / name);
    }
    return result;
}

// Capping before the cast keeps a huge unsigned size from turning negative.
std::int64_t signedSize(std::uint64_t size) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(size, largest));
}

// Sums that cannot overflow: sizes are capped, and so is the running total.
void addClamped(std::int64_t& total, std::int64_t change) {
    // The test runs before the addition because signed overflow is undefined behaviour. With the
    // total 5 below the maximum and a change of 10, the total exceeds maximum minus 10 and is set
    // to the maximum.
    if (change > 0 && total > std::numeric_limits<std::int64_t>::max() - change)
        total = std::numeric_limits<std::int64_t>::max();
    else if (change < 0 && total < std::numeric_limits<std::int64_t>::min() - change)
        total = std::numeric_limits<std::int64_t>::min();
    else
        total += change;
}

} // namespace

std::vector<FileSnapshot> FileActivityReader::snapshot(const Target& target) {
    std::vector<FileSnapshot> result;
    for (const auto& path : candidates(target))
        if (auto snapshot = snapshotOf(path)) result.push_back(std::move(*snapshot));
    // Directory order is unspecified; sorting makes snapshots of the same files compare equal.
    std::stable_sort(result.begin(), result.end(),
                     [](const auto& a, const auto& b) { return a.path < b.path; });
    return result;
}

FileActivity FileActivityReader::activity(const std::optional<std::vector<FileSnapshot>>& previous,
                                          const std::vector<FileSnapshot>& current) {
    FileActivity result;
    for (const auto& file : current)
        if (!result.newestModification || file.modifiedAt > *result.newestModification)
            result.newestModification = file.modifiedAt;
    if (!previous) return result;

    // Holds pointers into `previous`, which stays alive and unmodified for the whole call.
    std::unordered_map<std::string, const FileSnapshot*> before;
    for (const auto& file : *previous)
        before.insert_or_assign(file.path, &file);
    for (const auto& file : current) {
        const auto found = before.find(file.path);
        const FileSnapshot* old = found == before.end() ? nullptr : found->second;
        // Removing each path that still exists leaves only the vanished files in `before` for the
        // last loop.
        if (found != before.end()) before.erase(found);
        if (old && *old == file) continue; // unchanged
        result.changedPaths.push_back(file.path);
        // A file growing from 100 to 160 adds 60, and a new file of 40 adds 40. Both operands lie
        // between 0 and the signed maximum, so the subtraction itself cannot overflow. A file with
        // a new time but the same size is listed and adds 0.
        addClamped(result.sizeDelta, signedSize(file.size) - (old ? signedSize(old->size) : 0));
    }
    for (const auto& [path, old] : before) { // disappeared
        result.changedPaths.push_back(path);
        addClamped(result.sizeDelta, -signedSize(old->size));
    }
    // Needed because the vanished paths were appended after the others, in the map's arbitrary
    // order.
    std::sort(result.changedPaths.begin(), result.changedPaths.end());
    return result;
}

FileActivityReader::Target FileActivityReader::opencode(const std::filesystem::path& home) {
    const auto folder = home / ".local/share/opencode";
    // In write-ahead mode a commit can reach the log while the main database file stays unchanged,
    // so both are looked at.
    return Paths{{folder / "opencode.db-wal", folder / "opencode.db"}};
}

FileActivityReader::Target FileActivityReader::antigravity(const std::filesystem::path& home) {
    return Directory{home / ".gemini/antigravity/conversations", "*.db"};
}

const FileActivityReader::Target& FileActivityReader::opencode() {
    // Initialised once, even with concurrent first calls; a home folder that changes later is not
    // picked up.
    static const Target target = opencode(Places::current().home);
    return target;
}

const FileActivityReader::Target& FileActivityReader::antigravity() {
    static const Target target = antigravity(Places::current().home);
    return target;
}

} // namespace velkaro
