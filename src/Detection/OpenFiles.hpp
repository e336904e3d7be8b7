#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velkaro {

// A process's open files and working folder.
class OpenFileListing {
  public:
    virtual ~OpenFileListing() = default;
    // The paths of its open files in descriptor order; nothing when it cannot be read.
    [[nodiscard]] virtual std::optional<std::vector<std::string>> openFilePaths(std::int32_t pid) = 0;
    [[nodiscard]] virtual std::optional<std::string> workingDirectory(std::int32_t pid) = 0;
};

// Reads /proc/<pid>/fd and /proc/<pid>/cwd under a procfs root. Another user's process,
// or one that exited, gives nothing. Only descriptors that name a place in the file
// system count: sockets, pipes and anonymous inodes ("socket:[…]", "pipe:[…]",
// "anon_inode:…") are left out, and so is an empty path. Paths are repaired UTF-8; a file
// removed while open keeps the kernel's " (deleted)" ending. Holds no state.
class SystemOpenFiles final : public OpenFileListing {
  public:
    SystemOpenFiles() = default;
    explicit SystemOpenFiles(std::filesystem::path procfs) : procfs_(std::move(procfs)) {}

    [[nodiscard]] std::optional<std::vector<std::string>> openFilePaths(std::int32_t pid) override;
    [[nodiscard]] std::optional<std::string> workingDirectory(std::int32_t pid) override;

  private:
    std::filesystem::path procfs_ = "/proc";
};

} // namespace velkaro
