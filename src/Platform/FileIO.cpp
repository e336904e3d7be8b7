#include "Platform/FileIO.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace velkaro {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

} // namespace

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t maxBytes,
                                         FinalLink link) {
    const int noFollow = link == FinalLink::notFollowed ? O_NOFOLLOW : 0;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | noFollow));
    if (fd.get() < 0) return std::nullopt;
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (static_cast<std::size_t>(info.st_size) > maxBytes) return std::nullopt;
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (bytes.size() > maxBytes) return std::nullopt; // grew while reading
            bytes.resize(std::min(bytes.size() * 2, maxBytes + 1));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
        if (used > maxBytes) return std::nullopt;
    }
    bytes.resize(used);
    return bytes;
}

std::expected<std::string, std::error_code> readWholeFile(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(lastError());
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(lastError());
        }
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    return ReadOnlyFile(fd);
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_); // an error while closing a read-only file changes nothing
}

std::optional<std::uint64_t> ReadOnlyFile::size() const {
    struct stat info{};
    if (::fstat(fd_, &info) != 0) return std::nullopt;
    return info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size);
}

std::optional<std::string> ReadOnlyFile::read(std::uint64_t offset, std::size_t length) const {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::nullopt;
    std::string bytes(length, '\0');
    std::size_t used = 0;
    while (used < length) {
        const ssize_t n = ::pread(fd_, bytes.data() + used, length - used, static_cast<off_t>(offset + used));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break; // end of the file
        used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    return bytes;
}

std::expected<void, std::error_code> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                                         mode_t newFileMode, Durability durability,
                                                         FinalLink link) {
    std::error_code ec;
    std::filesystem::path target = path;
    if (link == FinalLink::followed && std::filesystem::is_symlink(path, ec)) {
        target = std::filesystem::canonical(path, ec);
        if (ec) return std::unexpected(ec);
    }
    mode_t mode = newFileMode;
    struct stat existing{};
    if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;

    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    Fd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(lastError());
    const std::string temporary(name.data());
    auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    };
    if (::fchmod(fd.get(), mode) != 0) return fail(lastError());
    if (!writeAll(fd.get(), bytes)) return fail(lastError());
    if (durability == Durability::flushed && ::fsync(fd.get()) != 0) return fail(lastError());
    if (::close(fd.release()) != 0) return fail(lastError());
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(lastError());
    return {};
}

namespace {

// Enough for any number of set-aside copies a person keeps; past it something is wrong.
constexpr int maxNumberedNames = 10'000;

std::filesystem::path numberedName(const std::filesystem::path& base, int number) {
    return number == 1 ? base : std::filesystem::path(base.string() + "." + std::to_string(number));
}

// Calls `claim` with each numbered name in turn until it succeeds or fails for a reason
// other than the name being taken (EEXIST).
std::expected<std::filesystem::path, std::error_code>
claimNumberedName(const std::filesystem::path& base, const std::function<int(const std::filesystem::path&)>& claim) {
    for (int number = 1; number <= maxNumberedNames; ++number) {
        const auto name = numberedName(base, number);
        if (claim(name) == 0) return name;
        if (errno != EEXIST) return std::unexpected(lastError());
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

} // namespace

std::expected<std::filesystem::path, std::error_code> writeNumberedCopy(const std::filesystem::path& base,
                                                                        std::string_view bytes) {
    int opened = -1;
    auto name = claimNumberedName(base, [&](const std::filesystem::path& candidate) {
        opened = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return opened < 0 ? -1 : 0;
    });
    if (!name) return name;
    Fd fd(opened);
    if (::fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 ||
        ::close(fd.release()) != 0) {
        const auto error = lastError();
        ::unlink(name->c_str());
        return std::unexpected(error);
    }
    return name;
}

std::expected<std::filesystem::path, std::error_code> moveToNumberedName(const std::filesystem::path& from,
                                                                         const std::filesystem::path& base) {
    return claimNumberedName(base, [&](const std::filesystem::path& candidate) {
        return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE);
    });
}

namespace {

// Creates `folder` and whatever parents it lacks, each with mode 0700 (the umask applies as
// usual). Something other than a folder in the way is left to the caller to find.
std::error_code makeFolders(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
    if (errno != ENOENT) return lastError();
    const auto parent = folder.parent_path();
    if (parent.empty() || parent == folder) return lastError();
    if (const auto error = makeFolders(parent)) return error;
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
    return lastError();
}

} // namespace

std::expected<void, std::error_code> ensurePrivateFolder(const std::filesystem::path& folder) {
    if (const auto error = makeFolders(folder)) return std::unexpected(error);
    struct stat info{};
    if (::stat(folder.c_str(), &info) != 0) return std::unexpected(lastError());
    if (!S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    return {};
}

namespace {

// As many links as the system follows in one path before it gives up.
constexpr int maxLinksInAPath = 40;

// Pushes the components of `path` onto `left` so that the first one is taken next.
void pushComponents(const std::filesystem::path& path, std::vector<std::string>& left) {
    std::vector<std::string> parts;
    for (const auto& part : path.relative_path())
        if (!part.empty()) parts.push_back(part.string());
    left.insert(left.end(), parts.rbegin(), parts.rend());
}

// Walks `path` as the system resolves it, component by component, and checks the owner of
// each symbolic link on the way; false at a link of another user, or when the walk fails.
bool linksOwnedByUserOrRoot(const std::filesystem::path& path) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    if (error) return false;
    std::vector<std::string> left;
    pushComponents(absolute, left);
    std::filesystem::path walked = "/"; // resolved so far: no link in it
    int links = 0;
    while (!left.empty()) {
        const std::string part = std::move(left.back());
        left.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            walked = walked.parent_path();
            continue;
        }
        const auto next = walked / part;
        struct stat item{};
        if (::lstat(next.c_str(), &item) != 0) return false;
        if (!S_ISLNK(item.st_mode)) {
            walked = next;
            continue;
        }
        if (item.st_uid != ::geteuid() && item.st_uid != 0) return false; // someone else may point it anywhere
        if (++links > maxLinksInAPath) return false;
        const auto target = std::filesystem::read_symlink(next, error);
        if (error) return false;
        if (target.is_absolute()) walked = "/";
        pushComponents(target, left);
    }
    return true;
}

} // namespace

bool isPrivateFolder(const std::filesystem::path& folder) {
    struct stat info{};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && linksOwnedByUserOrRoot(folder);
}

} // namespace velkaro
