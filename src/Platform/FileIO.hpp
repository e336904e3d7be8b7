#pragma once

#include "Platform/UniqueFd.hpp"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velkaro {

// What a file operation does with a symbolic link in the last component of its path.
// `notFollowed`: a read finds nothing there, and a write replaces the link itself, so a link
// planted in a folder never sends the bytes elsewhere.
enum class FinalLink { followed, notFollowed };

// Writes all of `bytes` to the open file `fd`, going on after an interrupted or partial
// write, with no buffer of its own (so it is out before an `_exit`). False at the first
// write that fails.
bool writeAll(int fd, std::string_view bytes);

// Reads a whole regular file of at most `maxBytes` bytes. Nothing when it is missing,
// unreadable, not a regular file or larger than `maxBytes`, or a link not to be followed.
[[nodiscard]] std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t maxBytes,
                                                       FinalLink link = FinalLink::followed);

// Reads a whole file, whatever its size; the system's error when it cannot be opened or read.
[[nodiscard]] std::expected<std::string, std::error_code> readWholeFile(const std::filesystem::path& path);

// One file opened for reading at chosen offsets, closed when the object goes. Opened
// without blocking on a pipe or device and not inherited by child processes. Reads never
// move a shared position, so a file that grows or is replaced while open is read as the
// open file stands.
class ReadOnlyFile {
public:
    // Nothing when the path cannot be opened.
    [[nodiscard]] static std::optional<ReadOnlyFile> open(const std::filesystem::path& path);

    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    // The size of the open file now; nothing when it cannot be read. A negative size counts as 0.
    [[nodiscard]] std::optional<std::uint64_t> size() const;
    // Up to `length` bytes from `offset`: fewer only where the file ends. Nothing on a read error.
    [[nodiscard]] std::optional<std::string> read(std::uint64_t offset, std::size_t length) const;

private:
    explicit ReadOnlyFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Whether an atomic write waits until the new contents are on the disk before it renames
// them into place. `unflushed` still never shows a reader a partial file; only a crash of
// the whole machine may leave the file empty. For files that only describe running
// processes, which a crash ends anyway.
enum class Durability { flushed, unflushed };

// Writes `bytes` to `path` atomically: a temporary file with a unique name in the same
// folder (a leading "." and no ".json" ending, so readers that list the folder never take
// it for a record), flushed unless `durability` says otherwise, then renamed over `path`.
// The new file keeps the mode of the file it replaces, or gets `newFileMode`. A symbolic
// link at `path` is followed and the file it points to is replaced, so the link stays;
// with `FinalLink::notFollowed` the link itself is replaced and its target left alone. On
// failure nothing at `path` changes and the temporary file is removed.
[[nodiscard]] std::expected<void, std::error_code>
writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t newFileMode = 0600,
                    Durability durability = Durability::flushed, FinalLink link = FinalLink::followed);

// Names for keeping things aside without losing an earlier one: the first free name of
// `base`, "<base>.2", "<base>.3" and so on. A name counts as taken when anything is there,
// a dangling link too.
//
// `writeNumberedCopy` puts `bytes` into a new file of mode 0600 at the first free name;
// `moveToNumberedName` moves the entry at `from` there, a link as the link itself. Neither
// replaces anything. The name used, or the system's error.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code>
writeNumberedCopy(const std::filesystem::path& base, std::string_view bytes);
[[nodiscard]] std::expected<std::filesystem::path, std::error_code>
moveToNumberedName(const std::filesystem::path& from, const std::filesystem::path& base);

// Creates `folder` and its missing parents, each new one with mode 0700. An existing folder
// keeps its mode: whether it may be used is the caller's question (`isPrivateFolder`).
// Fails when something other than a folder is in the way.
[[nodiscard]] std::expected<void, std::error_code> ensurePrivateFolder(const std::filesystem::path& folder);

// Whether `folder` (links followed) is a folder owned by the effective user that neither its
// group nor others may write to, and every symbolic link and folder met on the way to it
// (in the path and in what links lead to) is owned by the effective user or root: nobody
// else can plant or replace files in it, nor turn the path to another folder.
[[nodiscard]] bool isPrivateFolder(const std::filesystem::path& folder);

// A private folder held open by one descriptor, closed when the object goes. The files
// named in it through the functions below stay in this very folder whatever becomes of its
// path afterwards: a folder renamed away or replaced by a link moves none of them.
class OpenFolder {
public:
    // `folder` opened as `isPrivateFolder` checks it: walked from the root one name at a
    // time, each symbolic link met and each folder passed owned by the effective user or
    // root (no other user's folder on the way, so root reaches nothing inside another
    // user's home), and the folder reached owned by the effective user and writable by
    // neither its group nor others (else `operation_not_permitted`). With `create`, the
    // folders missing at the end of the path are made with mode 0700, each in the folder
    // the walk has just checked, so nothing is made past another user's link or folder.
    // Otherwise the system's error.
    [[nodiscard]] static std::expected<OpenFolder, std::error_code> openPrivate(const std::filesystem::path& folder,
                                                                                bool create);

    // The folder's descriptor (O_PATH), for the calls relative to it (openat and the like).
    [[nodiscard]] int fd() const { return fd_.get(); }

private:
    explicit OpenFolder(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// The file operations above inside an open folder. `name` is a single name in it (no "/",
// not "." or ".."; anything else fails), and a symbolic link there is never followed: a read
// finds nothing, a write replaces the link itself, a removal removes the link.
[[nodiscard]] std::optional<std::string> readSmallFile(const OpenFolder& folder, std::string_view name,
                                                       std::size_t maxBytes);
[[nodiscard]] std::expected<void, std::error_code> writeFileAtomically(const OpenFolder& folder, std::string_view name,
                                                                       std::string_view bytes,
                                                                       mode_t newFileMode = 0600,
                                                                       Durability durability = Durability::flushed);
// True when nothing is left at `name`.
bool removeFile(const OpenFolder& folder, std::string_view name);

} // namespace velkaro
