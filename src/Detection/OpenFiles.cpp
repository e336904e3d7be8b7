/*
 * Finds a process's open files and working folder by reading the symbolic links that procfs keeps
 * for it. The process goes on running meanwhile, so a descriptor that vanishes during the scan is
 * skipped and the rest are still returned.
 */
#include "Detection/OpenFiles.hpp"

#include "Platform/Text.hpp"
#include "Platform/UniqueDir.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace velkaro {
namespace {

// The target of a symbolic link, or nothing.
std::optional<std::string> linkTarget(int folder, const char* name) {
    std::string target(PATH_MAX, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name, target.data(), target.size());
        if (n < 0) return std::nullopt;
        // readlinkat cuts a long target without an error, so only a count below the buffer's size
        // proves that the target is whole. With 4096 bytes of room, 4095 is accepted, while 4096
        // leads to another try with 8192.
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2); // may have been cut: try again with more room
    }
}

} // namespace

std::optional<std::vector<std::string>> SystemOpenFiles::openFilePaths(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto folderPath = procfs_ / std::to_string(pid) / "fd";
    const UniqueDir folder(::opendir(folderPath.c_str()));
    if (!folder) return std::nullopt;

    std::vector<std::pair<int, std::string>> found;
    while (const dirent* entry = ::readdir(folder.get())) {
        int fd = 0;
        const char* end = entry->d_name + std::strlen(entry->d_name);
        const auto [stop, error] = std::from_chars(entry->d_name, end, fd);
        if (error != std::errc{} || stop != end) continue; // "." and ".."
        auto target = linkTarget(::dirfd(folder.get()), entry->d_name);
        if (!target || !target->starts_with('/')) continue; // closed meanwhile, or not a file-system object
        found.emplace_back(fd, repairUTF8(*target));
    }
    // readdir promises no order, and sorting the names as text would put "10" before "2", hence
    // the parsed number is kept beside each path.
    std::ranges::sort(found, {}, &std::pair<int, std::string>::first);
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (auto& [fd, path] : found)
        paths.push_back(std::move(path));
    return paths;
}

std::optional<std::string> SystemOpenFiles::workingDirectory(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto link = procfs_ / std::to_string(pid) / "cwd";
    auto target = linkTarget(AT_FDCWD, link.c_str());
    if (!target || target->empty()) return std::nullopt;
    return repairUTF8(*target);
}

} // namespace velkaro
