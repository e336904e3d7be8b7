/*
 * Reads, writes and sets aside files with direct system calls, and checks that a folder is private
 * before using it. Failures come back as an empty optional, false or an error code taken from
 * errno. Both atomic writers share one order: temporary file beside the target, mode, contents,
 * optional flush, close, rename. The folder functions rest on a walk that goes from descriptor to
 * descriptor, so what was checked is what is then used. An OpenFolder keeps the last descriptor,
 * and the overloads taking one work relative to it.
 */
#include "Platform/FileIO.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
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

// Reads errno at once, so call it straight after the failing call: a later call, even a cleanup
// one, may overwrite the value.
std::error_code lastError() { return {errno, std::generic_category()}; }

// Owns one descriptor, with -1 meaning none. Functions can return early anywhere and the
// descriptor is still closed. It cannot be copied, since two owners would close the same number
// twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    // Gives up ownership, so that a caller can close the descriptor itself and see the result,
    // which the destructor drops.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

} // namespace

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            // A signal arrived before anything was written, so the same bytes are tried again.
            if (errno == EINTR) continue;
            return false;
        }
        // No progress and no error counts as failure; otherwise the loop could spin forever on the
        // same bytes.
        if (n == 0) return false;
        // A write may take fewer bytes than asked. If 100 are left and 60 go out, the next pass
        // starts at byte 61 with 40 left.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {

// The whole regular file open at `fd`, of at most `maxBytes` bytes.
std::optional<std::string> readOpened(const Fd& fd, std::size_t maxBytes) {
    // The callers pass the result of open unchecked, so a failed open ends here.
    if (fd.get() < 0) return std::nullopt;
    struct stat info{};
    // The type is asked of the open descriptor and not of the path, so the answer holds for the
    // very file that is read below.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (static_cast<std::size_t>(info.st_size) > maxBytes) return std::nullopt;
    std::string bytes;
    // The extra byte lets the end be seen without growing the buffer. A 10-byte file gets 11
    // bytes: the first read may fill 10, and the next one has room for 1 and returns 0. The
    // reported size is only a first guess; a file that reports 0 but has contents is still read to
    // its end.
    bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (bytes.size() > maxBytes) return std::nullopt; // grew while reading
            // The buffer doubles but stops at one byte past the limit, which is enough to notice a
            // file that is too large. With a limit of 100, sizes go 11, 22, 44, 88, 101.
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
    // Cuts off the unused tail, which also covers a file that shrank after its size was taken.
    bytes.resize(used);
    return bytes;
}

} // namespace

std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t maxBytes,
                                         FinalLink link) {
    const int noFollow = link == FinalLink::notFollowed ? O_NOFOLLOW : 0;
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; readOpened then turns
    // the pipe away because it is not a regular file. The temporary Fd lives until readOpened
    // returns, then closes.
    return readOpened(Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | noFollow)), maxBytes);
}

// Reads in 64 KiB pieces until read returns 0 and never asks for the size. There is no limit and
// no check of the file type, so memory use follows whatever the path delivers.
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

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    // Without this test, assigning an object to itself would close its own descriptor and then
    // keep the closed number.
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
    // Offsets beyond what off_t holds would turn negative in the cast below, so they are refused
    // first.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::nullopt;
    // The full length is allocated before anything is read, so a large request costs its memory
    // even on a short file. An offset at or past the end gives an empty string, not an empty
    // optional.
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
        // Resolving the link first puts the temporary file in the real file's folder, and the
        // rename replaces that file instead of the link. A dangling link fails here, because
        // canonical needs the target to exist.
        target = std::filesystem::canonical(path, ec);
        if (ec) return std::unexpected(ec);
    }
    mode_t mode = newFileMode;
    struct stat existing{};
    // lstat does not follow a link, so a link that is to be replaced does not pass on a mode and
    // newFileMode applies. An existing file of mode 0644 stays 0644 even when newFileMode is 0600.
    if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;

    // The temporary file sits in the target's own folder because rename cannot move a file between
    // file systems.
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    // mkostemp writes the chosen letters over the X's, so it needs a writable buffer ending in a
    // zero byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    Fd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(lastError());
    const std::string temporary(name.data());
    // The error arrives as an argument, so errno has been read before unlink can change it.
    auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    };
    // mkostemp creates the file with mode 0600. fchmod sets the wanted bits exactly, as the umask
    // does not apply to it, and does so before any contents are written.
    if (::fchmod(fd.get(), mode) != 0) return fail(lastError());
    if (!writeAll(fd.get(), bytes)) return fail(lastError());
    if (durability == Durability::flushed && ::fsync(fd.get()) != 0) return fail(lastError());
    // Closed by hand because close can report a late write error, which must stop the rename. The
    // release keeps the destructor from closing the number again.
    if (::close(fd.release()) != 0) return fail(lastError());
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(lastError());
    return {};
}

namespace {

// Enough for any number of set-aside copies a person keeps; past it something is wrong.
constexpr int maxNumberedNames = 10'000;

// The base itself is number 1, so the first suffix is ".2": for "log" the names run "log",
// "log.2", "log.3".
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
        // O_EXCL makes the open fail with EEXIST if anything has the name, which sends
        // claimNumberedName on to the next number.
        opened = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return opened < 0 ? -1 : 0;
    });
    if (!name) return name;
    Fd fd(opened);
    // The chain stops at the first step that fails, so errno still belongs to that step when it is
    // read below, before unlink. The file already has its final name while it is being written, so
    // a failure has to remove it.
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
        // RENAME_NOREPLACE makes the kernel refuse a taken name with EEXIST in the same step as
        // the move. Other errors, such as a move to another file system, end the search.
        return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE);
    });
}

namespace {

// Creates `folder` and whatever parents it lacks, each with mode 0700 (the umask applies as
// usual). Something other than a folder in the way is left to the caller to find.
std::error_code makeFolders(const std::filesystem::path& folder) {
    // Tries the folder itself first and climbs only on ENOENT, so the usual case of an existing
    // folder costs one call.
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
    if (errno != ENOENT) return lastError();
    const auto parent = folder.parent_path();
    // Ends the recursion at the root or at the start of a relative path, where no parent is left
    // to create.
    if (parent.empty() || parent == folder) return lastError();
    if (const auto error = makeFolders(parent)) return error;
    // EEXIST is success here too: another process may have made the folder meanwhile, or the path
    // ended in "/" and the recursion already made it.
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
    return lastError();
}

} // namespace

std::expected<void, std::error_code> ensurePrivateFolder(const std::filesystem::path& folder) {
    if (const auto error = makeFolders(folder)) return std::unexpected(error);
    struct stat info{};
    // makeFolders accepts anything that exists, so the type is checked here; stat follows links,
    // so a link to a folder passes.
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
    // `left` is a stack whose top is its back, hence the reversed order: "a/b" is stored as b, a.
    // If c was still waiting when a link to "a/b" was met, the stack becomes c, b, a, and c is
    // taken after the link's own parts.
    left.insert(left.end(), parts.rbegin(), parts.rend());
}

bool ownedByUserOrRoot(const struct stat& item) { return item.st_uid == ::geteuid() || item.st_uid == 0; }

// Walks `path` as the system resolves it, one name at a time from the root, and follows a
// symbolic link by hand only when the effective user or root owns it; every folder on the
// way, the last one included, must be owned by the effective user or root too, so that no
// other user's folder (a home) is passed, whoever owns what lies inside it. With `create`,
// a folder missing on the way is made in the folder reached so far. The folder at the end,
// held open (O_PATH).
std::expected<UniqueFd, std::error_code> walkToFolder(const std::filesystem::path& path, bool create) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    if (error) return std::unexpected(error);
    std::vector<std::string> left;
    pushComponents(absolute, left);
    UniqueFd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid()) return std::unexpected(lastError());
    int links = 0;
    while (!left.empty()) {
        const std::string part = std::move(left.back());
        left.pop_back();
        if (part == ".") continue;
        // With O_PATH and O_NOFOLLOW a link is opened as itself, so its owner can be checked
        // before it is followed. A ".." is opened like any other name and steps up from the folder
        // really reached, also after a link.
        UniqueFd next(::openat(current.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid() && errno == ENOENT && create && part != "..") {
            struct stat here{};
            if (::fstat(current.get(), &here) != 0) return std::unexpected(lastError());
            if (!ownedByUserOrRoot(here)) // another user's folder (a home): nothing of ours goes in
                return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
            if (::mkdirat(current.get(), part.c_str(), 0700) != 0 && errno != EEXIST)
                return std::unexpected(lastError());
            // Opened again even when mkdirat reported EEXIST, so whatever is now there goes
            // through the same checks as an entry that existed before.
            next.reset(::openat(current.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next.valid()) return std::unexpected(lastError());
        struct stat item{};
        if (::fstat(next.get(), &item) != 0) return std::unexpected(lastError());
        if (S_ISDIR(item.st_mode)) {
            if (!ownedByUserOrRoot(item)) // another user's folder: nothing inside it is ours to use
                return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
            current = std::move(next);
            continue;
        }
        if (!S_ISLNK(item.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
        if (!ownedByUserOrRoot(item)) // someone else may point it anywhere
            return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
        // Counts links over the whole walk, so links that lead to each other end with an error at
        // the 41st instead of looping.
        if (++links > maxLinksInAPath)
            return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
        char target[PATH_MAX];
        // The empty name makes readlinkat read the link held open in `next`, so swapping the entry
        // in the folder after the owner check has no effect.
        const ssize_t length = ::readlinkat(next.get(), "", target, sizeof target); // the link just checked
        if (length < 0) return std::unexpected(lastError());
        // readlinkat cuts a long target without an error, so a completely filled buffer may be
        // incomplete and is refused.
        if (static_cast<std::size_t>(length) >= sizeof target)
            return std::unexpected(std::make_error_code(std::errc::filename_too_long));
        const std::filesystem::path to(std::string(target, static_cast<std::size_t>(length)));
        // An absolute target restarts at the root. A relative one goes on from `current`, which is
        // still the folder holding the link.
        if (to.is_absolute()) {
            current.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!current.valid()) return std::unexpected(lastError());
        }
        pushComponents(to, left);
    }
    return current;
}

// Whether nobody but the effective user may change what is in the folder open at `fd`.
bool privateToUser(int fd) {
    struct stat info{};
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A single name inside a folder.
bool isSingleName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

} // namespace

bool isPrivateFolder(const std::filesystem::path& folder) {
    const auto opened = walkToFolder(folder, /*create=*/false);
    return opened && privateToUser(opened->get());
}

std::expected<OpenFolder, std::error_code> OpenFolder::openPrivate(const std::filesystem::path& folder, bool create) {
    auto opened = walkToFolder(folder, create);
    if (!opened) return std::unexpected(opened.error());
    // Checks the descriptor that the object will keep, so the path cannot be turned elsewhere
    // between the check and the use.
    if (!privateToUser(opened->get())) return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
    return OpenFolder(std::move(*opened));
}

std::optional<std::string> readSmallFile(const OpenFolder& folder, std::string_view name, std::size_t maxBytes) {
    if (!isSingleName(name)) return std::nullopt;
    // A string_view need not end in a zero byte, which the system call requires, so the name is
    // copied.
    const std::string file(name);
    return readOpened(Fd(::openat(folder.fd(), file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)),
                      maxBytes);
}

std::expected<void, std::error_code> writeFileAtomically(const OpenFolder& folder, std::string_view name,
                                                         std::string_view bytes, mode_t newFileMode,
                                                         Durability durability) {
    if (!isSingleName(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    const std::string file(name);
    mode_t mode = newFileMode;
    struct stat existing{};
    if (::fstatat(folder.fd(), file.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode))
        mode = existing.st_mode & 07777;

    // A unique temporary name, as mkostemp would make it, but inside the open folder.
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string temporary;
    int opened = -1;
    // Tries a new random name only when the last one was taken; any other error ends the write at
    // once.
    for (int attempt = 0; attempt < 100 && opened < 0; ++attempt) {
        unsigned char random[6] = {};
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return std::unexpected(lastError());
        temporary = "." + file + ".tmp-";
        for (const unsigned char byte : random)
            temporary += letters[byte % (sizeof letters - 1)];
        opened = ::openat(folder.fd(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (opened < 0 && errno != EEXIST) return std::unexpected(lastError());
    }
    if (opened < 0) return std::unexpected(std::make_error_code(std::errc::file_exists));
    Fd fd(opened);
    auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
        ::unlinkat(folder.fd(), temporary.c_str(), 0);
        return std::unexpected(error);
    };
    if (::fchmod(fd.get(), mode) != 0) return fail(lastError());
    if (!writeAll(fd.get(), bytes)) return fail(lastError());
    if (durability == Durability::flushed && ::fsync(fd.get()) != 0) return fail(lastError());
    if (::close(fd.release()) != 0) return fail(lastError());
    // Both names are relative to the same descriptor, so the file lands in the checked folder even
    // if that folder's path has changed since.
    if (::renameat(folder.fd(), temporary.c_str(), folder.fd(), file.c_str()) != 0) return fail(lastError());
    return {};
}

bool removeFile(const OpenFolder& folder, std::string_view name) {
    if (!isSingleName(name)) return false;
    const std::string file(name);
    // A missing file counts as success, so removing twice is fine. With flags 0 unlinkat does not
    // remove a folder, and the result is then false.
    return ::unlinkat(folder.fd(), file.c_str(), 0) == 0 || errno == ENOENT;
}

} // namespace velkaro
