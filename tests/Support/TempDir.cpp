/*
 * Creates and removes scratch folders for tests, and reads, copies and dates files. A TempDir
 * fixes its path on construction, and its other methods and its destructor work from that path.
 * `privateTempParent` tests candidate folders up to the root, and its result can serve as the
 * parent of a TempDir.
 */
#include "Support/TempDir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace velkaro::testing {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
    std::string pattern = (parent / "velkaro-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable, null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    path_ = name.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Removing entries needs write and search permission on the folder, which a test may have
    // taken away. The error code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view bytes) const {
    // An absolute `relative` would replace `path_` in this join and lead outside the folder.
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
}

std::string TempDir::read(std::string_view relative) const { return readFile(path_ / relative); }

namespace {

// `folder` and every folder above it belong to root or this user and are not writable by
// their group or others.
bool changeableOnlyByRootOrMe(const std::filesystem::path& folder) {
    std::error_code error;
    // Resolves symbolic links first, so the walk checks the real folders; a missing folder is
    // refused.
    const auto resolved = std::filesystem::canonical(folder, error);
    if (error) return false;
    for (auto part = resolved;; part = part.parent_path()) {
        struct stat item {};
        if (::lstat(part.c_str(), &item) != 0 || !S_ISDIR(item.st_mode)) return false;
        if (item.st_uid != 0 && item.st_uid != ::geteuid()) return false;
        // The sticky bit makes no difference: a folder of mode 1777 is refused.
        if ((item.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
        // The root is its own parent, so the walk must end here, after the root itself has passed.
        if (part == part.root_path()) return true;
    }
}

} // namespace

std::filesystem::path privateTempParent() {
    std::vector<std::filesystem::path> candidates{std::filesystem::read_symlink("/proc/self/exe").parent_path()};
    for (const char* name : {"XDG_RUNTIME_DIR", "HOME"})
        if (const char* value = std::getenv(name); value && *value) candidates.emplace_back(value);
    candidates.emplace_back("/run");
    for (const auto& candidate : candidates)
        if (changeableOnlyByRootOrMe(candidate) && ::access(candidate.c_str(), W_OK | X_OK) == 0) return candidate;
    // Callers must check for this: a TempDir given an empty parent would land in the current
    // folder.
    return {};
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void setModificationTime(const std::filesystem::path& path, double seconds) {
    // floor keeps the fraction from being negative before 1970: -0.25 becomes second -1 plus
    // 750,000,000 ns.
    const double whole = std::floor(seconds);
    const timespec time{static_cast<time_t>(whole),
                        static_cast<long>(std::llround((seconds - whole) * 1e9) % 1'000'000'000)};
    const timespec times[2] = {time, time};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("utimensat failed: " + path.string());
}

void copyTree(const std::filesystem::path& from, const std::filesystem::path& to) {
    using std::filesystem::copy_options;
    // Files already in `to` are replaced where names match; others there stay.
    std::filesystem::copy(from, to, copy_options::recursive | copy_options::overwrite_existing);
}

} // namespace velkaro::testing
