/*
 * Checks both ends of the helper's socket, starting from the pid and uid the kernel stored for the
 * peer. The application is matched by its /proc exe link, then by the metadata of the installed
 * file and last by the owner of its /proc folder. The helper is matched by uid alone, with a
 * separate check of the socket file meant for the time before connecting. A peer value that cannot
 * be read gives no process or a refusal, so callers need not tell errors from mismatches.
 */
#include "Power/HelperPeer.hpp"

#include "Platform/Places.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace velkaro {
namespace {

std::optional<ucred> peerCredentials(int connectedSocket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(connectedSocket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    // The kernel gives pid 0 for a peer that has no pid in this process's pid namespace, and no
    // /proc path can be built from that.
    if (size != sizeof credentials || credentials.pid <= 0) return std::nullopt;
    return credentials;
}

std::optional<std::string> linkTarget(const std::string& path) {
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // readlink cuts a long target without an error, so a result that fills all 4096 bytes may be
    // cut and is refused; 4095 is the longest accepted.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

constexpr std::string_view replacedSuffix = " (deleted)";

// Field 22 of /proc/<pid>/stat, counted after the command name's closing parenthesis
// (the name may hold blanks and parentheses itself).
std::optional<std::uint64_t> startTimeOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream text;
    text << file.rdbuf();
    const std::string stat = text.str();
    // In `7 (a) b) S 1` the last parenthesis is the one after b, so the first field read below is
    // S.
    const auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string field;
    for (int number = 3; number <= 22; ++number) // field 3, the state, comes first
        if (!(fields >> field)) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // from_chars stops at the first non-digit, so the end is compared too: `12x` is refused, not
    // read as 12.
    if (error != std::errc{} || end != field.data() + field.size()) return std::nullopt;
    return value;
}

} // namespace

std::optional<PeerProcess> peerProcessOf(int connectedSocket) {
    const auto credentials = peerCredentials(connectedSocket);
    if (!credentials) return std::nullopt;
    const auto startTime = startTimeOf(credentials->pid);
    if (!startTime) return std::nullopt; // gone already
    return PeerProcess{credentials->pid, credentials->uid, *startTime};
}

// An unreadable link counts as not replaced.
bool ownExecutableReplaced() {
    const auto exe = linkTarget("/proc/self/exe");
    return exe && exe->ends_with(replacedSuffix);
}

ApplicationPeerRequirement ApplicationPeerRequirement::production() {
    return ApplicationPeerRequirement(defaultInstallFolder / "bin/Velkaro",
                                      /*owner=*/0);
}

bool ApplicationPeerRequirement::acceptsPeerOf(int connectedSocket) const {
    const auto credentials = peerCredentials(connectedSocket);
    if (!credentials) return false;
    const std::string process = "/proc/" + std::to_string(credentials->pid);
    const auto exe = linkTarget(process + "/exe");
    // The kernel gives a resolved path and the comparison is by text, so executable_ must itself
    // be absolute and free of symbolic links, or no peer matches.
    if (!exe || *exe != executable_.string()) return false; // also " (deleted)": replaced since it started

    struct stat file{};
    // lstat does not follow a symbolic link in the last component, so a link put in the file's
    // place is refused.
    if (::lstat(executable_.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
    if (file.st_uid != owner_ || (file.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;

    // Read last: a process that ended after SO_PEERCRED, its pid taken by another user's
    // process, shows here with the other owner (or not at all).
    struct stat owner{};
    if (::stat(process.c_str(), &owner) != 0) return false;
    return owner.st_uid == credentials->uid;
}

bool HelperPeerRequirement::acceptsSocketAt(const std::filesystem::path& path) const {
    struct stat file{};
    if (::lstat(path.c_str(), &file) != 0) return false;
    return S_ISSOCK(file.st_mode) && file.st_uid == owner_;
}

bool HelperPeerRequirement::acceptsPeerOf(int connectedSocket) const {
    const auto credentials = peerCredentials(connectedSocket);
    return credentials && credentials->uid == owner_;
}

} // namespace velkaro
