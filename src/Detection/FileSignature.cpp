/*
 * Takes a file's modification time, size and inode from a single stat call, so that a caller can
 * notice a changed file without opening or reading it.
 */
#include "Detection/FileSignature.hpp"

#include <sys/stat.h>

namespace velkaro {

std::optional<FileSignature> FileSignature::of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileSignature{
        .modifiedAt =
            static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9,
        .size = info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size),
        .inode = static_cast<std::uint64_t>(info.st_ino),
    };
}

} // namespace velkaro
