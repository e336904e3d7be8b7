#include "Power/HelperPeer.hpp"

#include "Platform/Places.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace velkaro {
namespace {

std::optional<ucred> peerCredentials(int connectedSocket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(connectedSocket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    if (size != sizeof credentials || credentials.pid <= 0) return std::nullopt;
    return credentials;
}

std::optional<std::string> linkTarget(const std::string& path) {
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

} // namespace

ApplicationPeerRequirement ApplicationPeerRequirement::production() {
    return ApplicationPeerRequirement(defaultInstallFolder / "bin/Velkaro",
                                      /*owner=*/0);
}

bool ApplicationPeerRequirement::acceptsPeerOf(int connectedSocket) const {
    const auto credentials = peerCredentials(connectedSocket);
    if (!credentials) return false;
    const std::string process = "/proc/" + std::to_string(credentials->pid);
    const auto exe = linkTarget(process + "/exe");
    if (!exe || *exe != executable_.string()) return false; // also " (deleted)": replaced since it started

    struct stat file{};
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
