#pragma once

#include "Support/HangGuard.hpp"
#include "Support/TempDir.hpp"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

// A program started for a test, with its standard output and error in files and its
// environment changed by `set`. Killed and reaped when the object goes, if still running.
namespace velkaro::testing {

class Spawned {
  public:
    // `program` is run with `arguments` as its whole argument vector (argument 0 included).
    Spawned(const std::filesystem::path& program, const std::vector<std::string>& arguments,
            const std::vector<std::pair<std::string, std::string>>& set = {}) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            bool replaced = false;
            for (const auto& [name, value] : set)
                replaced = replaced || text.starts_with(name + "=");
            if (!replaced) environment.push_back(text);
        }
        for (const auto& [name, value] : set)
            environment.push_back(name + "=" + value);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (files_ / "out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (files_ / "err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none); // the test runner may block signals
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~Spawned() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int ignored = 0;
            ::waitpid(pid_, &ignored, 0);
        }
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0; }
    [[nodiscard]] pid_t pid() const { return pid_; }
    void signal(int number) const { ::kill(pid_, number); }

    // The exit status once the program has ended within `seconds` (the hang guard); none
    // when it was ended by a signal or is still running.
    std::optional<int> wait(double seconds = hangGuardSeconds) {
        const auto end = waitEnd(seconds);
        while (!status_) {
            int raw = 0;
            const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
            if (done == pid_) {
                status_ = raw;
                break;
            }
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }

    [[nodiscard]] std::string out() const { return readFile(files_ / "out"); }
    [[nodiscard]] std::string err() const { return readFile(files_ / "err"); }

  private:
    TempDir files_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Waits until `ready` holds for the program's standard output, at most `seconds` (the hang
// guard); checks once more at the end.
inline bool waitForOutput(const Spawned& program, const std::function<bool(const std::string&)>& ready,
                          double seconds = hangGuardSeconds) {
    const auto end = waitEnd(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ready(program.out())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ready(program.out());
}

// Whether a thread of process `pid` is named `name` (its first 15 characters, as the
// kernel keeps them).
inline bool hasThread(pid_t pid, const std::string& name) {
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string named;
        std::getline(std::ifstream(task.path() / "comm"), named);
        if (named == name.substr(0, 15)) return true;
    }
    return false;
}

// The Velkaro executable of this build.
inline std::filesystem::path velkaroExecutable() {
    return std::filesystem::path(VELKARO_BINARY_DIR) / "src/App/Velkaro";
}

} // namespace velkaro::testing
