#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velkaro::testing {

// Whether a Unix stream socket of this network namespace listens at `path`, as
// /proc/net/unix tells: its file exists from `bind`, but a connection is refused until
// `listen`, so a socket file alone does not say that a server is ready.
inline bool listeningAt(const std::filesystem::path& path) {
    constexpr unsigned long acceptsConnections = 0x10000; // the kernel's __SO_ACCEPTCON
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, references, protocol, flags, type, state, inode, socketPath;
        if (!(fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> socketPath)) continue;
        if (socketPath == path.string() && (std::stoul(flags, nullptr, 16) & acceptsConnections) != 0) return true;
    }
    return false;
}

} // namespace velkaro::testing
