#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velkaro::testing {

// A fresh folder under the system's temporary folder, removed with everything in it
// when the object goes.
class TempDir {
public:
    TempDir();
    // A fresh folder inside `parent` instead.
    explicit TempDir(const std::filesystem::path& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Writes `bytes` to the relative path, creating folders on the way.
    std::filesystem::path write(std::string_view relative, std::string_view bytes) const;
    [[nodiscard]] std::string read(std::string_view relative) const;

private:
    std::filesystem::path path_;
};

// A folder to make a TempDir in that only root or this user can change, as can every folder
// above it (none of them writable by group or others), wherever the build sits: the test
// program's own folder when it is such, else $XDG_RUNTIME_DIR, $HOME or /run. Empty when
// none of them is, or this user may not write in it.
[[nodiscard]] std::filesystem::path privateTempParent();

[[nodiscard]] std::string readFile(const std::filesystem::path& path);

// Sets a file's modification (and access) time to `seconds` since 1970, to the nanosecond.
void setModificationTime(const std::filesystem::path& path, double seconds);

// Copies a fixture folder with everything in it to `to`.
void copyTree(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace velkaro::testing
