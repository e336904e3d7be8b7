// A peer of the helper's socket that is not the executable the helper accepts, for the
// process tests; run as another user through setpriv where they need one.
//   peer SOCKET                 asks for the status; prints "reply" and the reply's line
//                               when one comes within the tests' hang guard, else "closed"
//                               ("no connection")
//   peer on SOCKET              the same, asking for the flag on
//   peer retire SOCKET          the same, retiring the helper
//   peer retiring SOCKET        connects, sends "retire", reads the reply and closes, over
//                               and over until SIGTERM; prints "retired N, not M" (M: the
//                               connections not answered with a retire's reply)
//   peer activate SOCKET PROGRAM ARG...
//                               a socket activator: listens on SOCKET (mode 0666), prints
//                               "listening", and whenever a connection waits and PROGRAM is
//                               not running, starts it with the socket handed over as the
//                               service manager does; prints "start" and "exit STATUS" for
//                               each run; at SIGTERM stops PROGRAM with SIGTERM and ends
//   peer race SOCKET EXE ARG... connects, forks, and runs EXE under its own pid while the
//                               child, once EXE runs, sends "setSleepDisabled true" and
//                               "retire"; the child prints what came back, then "end"
//   peer commands SOCKET FIFO EXE ARG...
//                               connects, forks, and runs EXE under its own pid while the
//                               child, once EXE runs, reads lines from FIFO ("on", "off",
//                               "beat", "retire"), sends each as a call and prints the
//                               reply's line ("none" when none came within the hang guard), until
//                               FIFO ends
//   peer flood SOCKET           connects and closes as fast as it can until SIGTERM; prints
//                               the count
//   peer hold SOCKET COUNT SECONDS
//                               opens COUNT connections, prints "held N", keeps them open
#include "Power/SleepFlagProtocol.hpp"
#include "Support/HangGuard.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <optional>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using velkaro::SleepFlagProtocol::Call;
using velkaro::SleepFlagProtocol::Request;
using velkaro::testing::hangGuard;

int connectTo(const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendLine(int fd, const Request& request) {
    const std::string line = velkaro::SleepFlagProtocol::encode(request);
    return ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

// Everything that arrives until the helper closes, or until the hang guard has passed.
std::string receive(int fd) {
    std::string received;
    const auto end = std::chrono::steady_clock::now() + hangGuard;
    while (std::chrono::steady_clock::now() < end) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        received.append(buffer, static_cast<std::size_t>(count));
    }
    return received;
}

int ask(const char* socket, const Request& request) {
    const int fd = connectTo(socket);
    if (fd < 0) {
        std::puts("no connection");
        return 0;
    }
    if (!sendLine(fd, request)) {
        std::puts("closed");
        return 0;
    }
    pollfd waiting{fd, POLLIN, 0};
    char buffer[4096];
    ssize_t count = 0;
    if (::poll(&waiting, 1, velkaro::testing::hangGuardMilliseconds) == 1)
        count = ::recv(fd, buffer, sizeof buffer - 1, 0);
    if (count > 0) {
        buffer[count] = '\0';
        std::printf("reply %s", buffer);
    } else {
        std::puts("closed");
    }
    ::close(fd);
    return 0;
}

// Whether `pid` runs `exe`, waiting for it at most the hang guard.
bool runs(pid_t pid, const char* exe) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const auto end = std::chrono::steady_clock::now() + hangGuard;
    for (std::error_code error; std::chrono::steady_clock::now() < end;) {
        if (std::filesystem::read_symlink(link, error) == exe) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int race(const char* socket, char** exe) {
    const int fd = connectTo(socket);
    if (fd < 0) {
        std::puts("no connection\nend");
        return 0;
    }
    std::fflush(stdout);
    const pid_t connected = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child > 0) {
        ::execv(exe[0], exe); // the accepted executable, under the pid the helper sees
        return 1;
    }
    // Waits until the parent runs it, as the strongest attacker would.
    (void)runs(connected, exe[0]);
    // What the helper sent comes also when it closed before the calls went out.
    (void)(sendLine(fd, Request{1, Call::setSleepDisabled, true}) && sendLine(fd, Request{2, Call::retire, false}));
    const std::string received = receive(fd);
    std::printf("%send\n", received.c_str());
    return 0;
}

// Forks; the parent runs `exe` under the connecting pid, the child returns once it runs.
bool forkAndRun(char** exe) {
    std::fflush(stdout);
    const pid_t connected = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) std::exit(1);
    if (child > 0) {
        ::execv(exe[0], exe);
        std::exit(1);
    }
    ::prctl(PR_SET_PDEATHSIG, SIGTERM); // ends with the accepted executable
    return runs(connected, exe[0]);
}

int commands(const char* socket, const char* fifo, char** exe) {
    const int fd = connectTo(socket);
    if (fd < 0) {
        std::puts("no connection");
        return 0;
    }
    if (!forkAndRun(exe)) return 1;
    FILE* input = std::fopen(fifo, "r");
    if (!input) return 1;
    velkaro::SleepFlagProtocol::LineReader reader;
    char command[64];
    for (std::uint64_t id = 1; std::fgets(command, sizeof command, input); ++id) {
        const std::string text(command);
        Request request{id, Call::heartbeat, false};
        if (text == "on\n" || text == "off\n") request = Request{id, Call::setSleepDisabled, text == "on\n"};
        if (text == "retire\n") request = Request{id, Call::retire, false};
        std::optional<std::string> line;
        if (sendLine(fd, request)) {
            const auto end = std::chrono::steady_clock::now() + hangGuard;
            while (!(line = reader.next()) && std::chrono::steady_clock::now() < end) {
                pollfd waiting{fd, POLLIN, 0};
                if (::poll(&waiting, 1, 50) <= 0) continue;
                char buffer[4096];
                const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
                if (count <= 0) break;
                reader.append(std::string_view(buffer, static_cast<std::size_t>(count)));
            }
        }
        std::printf("%s\n", line.value_or("none").c_str());
        std::fflush(stdout);
    }
    return 0;
}

volatile std::sig_atomic_t stopping = 0;

// SIGTERM sets `stopping` and interrupts a blocking call.
void stopOnSigterm() {
    struct sigaction action{};
    action.sa_handler = [](int) { stopping = 1; };
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr); // no SA_RESTART
}

int retiring(const char* socket) {
    stopOnSigterm();
    long retired = 0;
    long other = 0;
    while (!stopping) {
        const int fd = connectTo(socket);
        if (fd < 0) {
            ++other;
            continue;
        }
        velkaro::SleepFlagProtocol::LineReader reader;
        std::optional<std::string> line;
        if (sendLine(fd, Request{1, Call::retire, false})) {
            while (!stopping && !(line = reader.next())) {
                char buffer[4096];
                const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
                if (count <= 0) break;
                reader.append(std::string_view(buffer, static_cast<std::size_t>(count)));
            }
        }
        ::close(fd);
        if (line == "{\"id\":1}") ++retired;
        else if (!stopping) ++other;
    }
    std::printf("retired %ld, not %ld\n", retired, other);
    return 0;
}

int activate(const char* path, char** program) {
    stopOnSigterm();
    ::unlink(path);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (listening < 0 || ::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path, 0666) != 0 || ::listen(listening, 64) != 0)
        return 1;
    std::puts("listening");
    std::fflush(stdout);
    while (!stopping) {
        pollfd waiting{listening, POLLIN, 0};
        if (::poll(&waiting, 1, -1) != 1) continue; // interrupted: look at `stopping`
        const pid_t child = ::fork();
        if (child < 0) return 1;
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlives the activator
            // The passed descriptor, kept across exec (dup2 onto itself keeps CLOEXEC).
            if (::dup2(listening, 3) != 3 || ::fcntl(3, F_SETFD, 0) != 0) std::_Exit(127);
            ::setenv("LISTEN_FDS", "1", 1);
            ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
            ::execv(program[0], program);
            std::_Exit(127);
        }
        std::puts("start");
        std::fflush(stdout);
        int status = 0;
        bool forwarded = false;
        while (::waitpid(child, &status, 0) < 0) {
            if (stopping && !forwarded) forwarded = ::kill(child, SIGTERM) == 0;
        }
        std::printf("exit %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        std::fflush(stdout);
    }
    ::close(listening);
    ::unlink(path);
    return 0;
}

int flood(const char* socket) {
    stopOnSigterm();
    long count = 0;
    while (!stopping) {
        const int fd = connectTo(socket);
        if (fd >= 0) {
            ::close(fd);
            ++count;
        }
    }
    std::printf("%ld\n", count);
    return 0;
}

int hold(const char* socket, int count, int seconds) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &files);
    }
    std::vector<int> held;
    for (int i = 0; i < count; ++i) {
        const int fd = connectTo(socket);
        if (fd >= 0) held.push_back(fd);
    }
    std::printf("held %zu\n", held.size());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2) return ask(argv[1], Request{1, Call::status, false});
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "on" && argc == 3) return ask(argv[2], Request{1, Call::setSleepDisabled, true});
    if (mode == "retire" && argc == 3) return ask(argv[2], Request{1, Call::retire, false});
    if (mode == "retiring" && argc == 3) return retiring(argv[2]);
    if (mode == "activate" && argc >= 4) return activate(argv[2], argv + 3);
    if (mode == "race" && argc >= 4) return race(argv[2], argv + 3);
    if (mode == "commands" && argc >= 5) return commands(argv[2], argv[3], argv + 4);
    if (mode == "flood" && argc == 3) return flood(argv[2]);
    if (mode == "hold" && argc == 5) return hold(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    return 2;
}
