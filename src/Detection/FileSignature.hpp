#pragma once

#include "Platform/Clocks.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velkaro {

// The cheap change detector of one file, from one stat call. Two signatures are equal
// only when all three fields are; the dates compare exactly.
struct FileSignature {
    Date modifiedAt = 0;    // modification seconds plus nanoseconds / 1e9
    std::uint64_t size = 0; // a negative size in the stat record counts as 0
    std::uint64_t inode = 0;

    // The signature of the regular file at `path` (symbolic links followed); nothing when
    // stat fails or the path names anything but a regular file.
    [[nodiscard]] static std::optional<FileSignature> of(const std::filesystem::path& path);

    bool operator==(const FileSignature&) const = default;
};

} // namespace velkaro
