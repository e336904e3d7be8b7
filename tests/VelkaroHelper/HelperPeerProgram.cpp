// Connects to the socket named by its argument, asks for the status and prints "reply"
// with the reply's line when one comes within 5 s, else "closed" (or "no connection").
#include "Power/SleepFlagProtocol.hpp"

#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::puts("no connection");
        return 0;
    }
    const std::string line = velkaro::SleepFlagProtocol::encode(
        velkaro::SleepFlagProtocol::Request{1, velkaro::SleepFlagProtocol::Call::status, false});
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) < 0) {
        std::puts("closed");
        return 0;
    }
    pollfd waiting{fd, POLLIN, 0};
    char buffer[4096];
    ssize_t count = 0;
    if (::poll(&waiting, 1, 5000) == 1) count = ::recv(fd, buffer, sizeof buffer - 1, 0);
    if (count > 0) {
        buffer[count] = '\0';
        std::printf("reply %s", buffer);
    } else {
        std::puts("closed");
    }
    ::close(fd);
    return 0;
}
