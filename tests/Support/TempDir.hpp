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

[[nodiscard]] std::string readFile(const std::filesystem::path& path);

// Sets a file's modification (and access) time to `seconds` since 1970, to the nanosecond.
void setModificationTime(const std::filesystem::path& path, double seconds);

// Copies a fixture folder with everything in it to `to`.
void copyTree(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace velkaro::testing
