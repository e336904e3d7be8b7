/*
 * Moves an item into a trash folder by renaming it, so its contents are never copied. The home
 * trash is used when it lies on the item's file system, otherwise a per-user folder at the top of
 * that file system. An info file with the item's path and deletion time is created first and
 * reserves the name; the rename follows, and if it fails the info file is taken away again.
 */
#include "Platform/Trash.hpp"

#include "Platform/Text.hpp"
#include "Platform/UniqueFd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <optional>
#include <string>

namespace velkaro {
namespace {

namespace fs = std::filesystem;

// Call this straight after the failing call, before anything else can change `errno`.
std::error_code lastError() {
    return {errno, std::generic_category()};
}

std::string localTimeText(Date date) {
    // `floor` rounds down for dates before the epoch as well, where a plain cast would turn -0.5
    // into 0 instead of -1.
    const auto seconds = static_cast<time_t>(std::floor(date));
    tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

std::optional<dev_t> deviceOf(const fs::path& path) {
    struct stat info {};
    // `lstat` looks at a symbolic link itself, not its target, as the rename will move the link.
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info.st_dev;
}

// The highest folder above `item` that is still on its file system.
fs::path topOfFileSystem(const fs::path& item, dev_t device) {
    fs::path top = item.parent_path();
    // Climbs while the parent is on the same device. For /media/disk/a/b with a disk mounted at
    // /media/disk, it stops there. The root has no relative path, which ends the loop, and so does
    // a parent that cannot be examined.
    while (top.has_relative_path()) {
        const auto above = deviceOf(top.parent_path());
        if (!above || *above != device) break;
        top = top.parent_path();
    }
    return top;
}

std::error_code makePrivateFolder(const fs::path& folder) {
    // An existing folder counts as success and keeps the mode it has.
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
    return lastError();
}

} // namespace

std::expected<fs::path, std::error_code> moveToTrash(const fs::path& item, const fs::path& homeTrash,
                                                     Date deletionDate) {
    std::error_code error;
    const fs::path absolute = fs::absolute(item, error).lexically_normal();
    if (error) return std::unexpected(error);
    const auto device = deviceOf(absolute);
    if (!device) return std::unexpected(lastError());

    fs::path trash = homeTrash;
    std::string recordedPath = absolute.string();
    fs::create_directories(homeTrash.parent_path(), error);
    // A rename cannot cross file systems, hence the device comparison, which needs the folder to
    // exist first. Any failure with the home trash leads to the other folder rather than to an
    // error.
    if (error || makePrivateFolder(homeTrash) || deviceOf(homeTrash) != device) {
        const fs::path top = topOfFileSystem(absolute, *device);
        trash = top / (".Trash-" + std::to_string(::getuid()));
        // For /media/disk/a/b this records "a/b", which holds wherever the disk is mounted next.
        recordedPath = absolute.lexically_relative(top).string();
        if (auto failed = makePrivateFolder(trash)) return std::unexpected(failed);
    }
    for (const char* part : {"files", "info"})
        if (auto failed = makePrivateFolder(trash / part)) return std::unexpected(failed);

    const std::string info = "[Trash Info]\nPath=" + percentEncodedPath(recordedPath) +
                             "\nDeletionDate=" + localTimeText(deletionDate) + "\n";
    const std::string base = absolute.filename().string();
    for (int number = 1;; ++number) {
        // Names run "note.txt", "note.txt.2", "note.txt.3" and so on.
        const std::string name = number == 1 ? base : base + "." + std::to_string(number);
        const fs::path infoFile = trash / "info" / (name + ".trashinfo");
        // O_EXCL makes creation the claim on the name: of two processes trashing the same name at
        // once, one gets EEXIST and moves on.
        UniqueFd fd(::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.valid() && errno == EEXIST) continue; // taken: try the next name
        if (!fd.valid()) return std::unexpected(lastError());
        const fs::path destination = trash / "files" / name;
        const bool written = ::write(fd.get(), info.data(), info.size()) == static_cast<ssize_t>(info.size());
        fd.reset();
        // RENAME_NOREPLACE fails with EEXIST where a plain rename would overwrite a file already
        // in the trash.
        if (written && ::renameat2(AT_FDCWD, absolute.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
            return destination;
        // The error is saved before `unlink`, which may change `errno`. A short write has no
        // useful `errno`, so it is reported as an I/O error.
        const std::error_code failed = written ? lastError() : std::make_error_code(std::errc::io_error);
        ::unlink(infoFile.c_str());
        if (failed == std::errc::file_exists) continue; // a stray item without info holds the name
        return std::unexpected(failed);
    }
}

} // namespace velkaro
