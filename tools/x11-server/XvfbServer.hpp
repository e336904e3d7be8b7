#pragma once

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace velkaro::tools {

// A private X server (Xvfb) of its own, for the tests and the picture programs: started
// with `-displayfd` on a pipe, so the display it chose is known once it accepts clients,
// and without TCP. `screen` is "<width>x<height>x<depth>". It is given `seconds` to come up,
// a guard against a server that never does: a machine crowded by other work may take long
// to start it. It does not reset when its last client leaves: a client that has connected
// but not yet finished its greeting (a window manager on a busy machine) is cut off by a
// reset that another client's leaving sets off (each `wmctrl` or `xdotool` asking), and
// never comes back. Terminated and reaped when the object goes.
class XvfbServer {
  public:
    explicit XvfbServer(const std::string& screen, double seconds = 180.0) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 3); // dup2 clears close-on-exec
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> arguments{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset",
                                           "-screen", "0", screen};
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, "/usr/bin/Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (pid_ > 0) display_ = readDisplay(ends[0], seconds);
        ::close(ends[0]);
    }
    ~XvfbServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // The display's name (":N"); empty when the server did not come up in time.
    [[nodiscard]] const std::string& display() const { return display_; }

  private:
    // The number the server writes, with its newline, once it is ready.
    static std::string readDisplay(int fd, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        std::string number;
        while (number.empty() || number.back() != '\n') {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
            if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return {};
            char bytes[16];
            const ssize_t got = ::read(fd, bytes, sizeof bytes);
            if (got <= 0) return {}; // the server ended without a display
            number.append(bytes, static_cast<std::size_t>(got));
        }
        number.pop_back();
        return ":" + number;
    }

    pid_t pid_ = -1;
    std::string display_;
};

} // namespace velkaro::tools
