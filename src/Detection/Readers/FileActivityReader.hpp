#pragma once

#include "Platform/Clocks.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velkaro {

// One file as a file-activity poll saw it.
struct FileSnapshot {
    std::string path;
    std::uint64_t size = 0; // a negative size from the file system counts as 0
    Date modifiedAt = 0;    // seconds plus nanoseconds

    bool operator==(const FileSnapshot&) const = default;
};

// What changed between two polls of a target.
struct FileActivity {
    std::optional<Date> newestModification; // the newest modification now; absent with no files
    std::int64_t sizeDelta = 0;             // total size now minus before, over the changed paths
    std::vector<std::string> changedPaths;  // changed, appeared or disappeared; ascending text order

    bool operator==(const FileActivity&) const = default;
};

// Tells whether an agent's database files changed between two samples, by their sizes and
// modification times alone: no file is opened or read. The evidence collector keeps one
// reader per polled agent and takes a change as the agent writing its session files.
struct FileActivityReader {
    // Which files to look at.
    struct Paths {
        std::vector<std::filesystem::path> files; // looked at one by one
        bool operator==(const Paths&) const = default;
    };
    struct Directory {
        std::filesystem::path folder;
        std::string glob; // a shell pattern (fnmatch without flags) on the file names
        bool operator==(const Directory&) const = default;
    };
    using Target = std::variant<Paths, Directory>;

    Target target;
    std::optional<std::vector<FileSnapshot>> previous; // absent before the first poll

    // The existing regular files of the target (links followed), sorted by path. Never fails:
    // a missing file or an unlistable folder contributes nothing.
    [[nodiscard]] static std::vector<FileSnapshot> snapshot(const Target& target);

    // The change from `previous` to `current`. The first poll (no previous snapshot) reports
    // no change and a size change of 0, but does report the newest modification.
    [[nodiscard]] static FileActivity activity(const std::optional<std::vector<FileSnapshot>>& previous,
                                               const std::vector<FileSnapshot>& current);

    // opencode: its database and write-ahead log under `home`.
    [[nodiscard]] static Target opencode(const std::filesystem::path& home);
    // Antigravity: the conversation databases under `home`.
    [[nodiscard]] static Target antigravity(const std::filesystem::path& home);
    // The same for the user's home folder, worked out once, on first use.
    [[nodiscard]] static const Target& opencode();
    [[nodiscard]] static const Target& antigravity();

    bool operator==(const FileActivityReader&) const = default;
};

} // namespace velkaro
