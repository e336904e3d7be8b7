#pragma once

#include <dirent.h>
#include <memory>

namespace velkaro {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Owns one open folder listing and closes it when it goes; null holds nothing.
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

} // namespace velkaro
