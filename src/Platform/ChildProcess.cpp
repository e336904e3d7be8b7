/*
 * Runs one external program under a time limit and returns its captured output and exit status.
 * The child writes into a pipe that the calling thread reads until end of output or the deadline;
 * only then is the child waited for. Both phases share one absolute deadline on the monotonic
 * clock, so time spent reading shortens the wait. Failures up to the spawn are returned as errors,
 * while later ones just end the phase they occur in.
 */
#include "Platform/ChildProcess.hpp"

#include "Platform/Clocks.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace velkaro {
namespace {

std::error_code errorOf(int number) {
    return {number, std::generic_category()};
}

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    void reset() {
        // The member becomes -1 before the close, so a second reset or the destructor cannot close
        // a number the system has since reused.
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

  private:
    int fd_;
};

// posix_spawn attributes and file actions, destroyed with the object.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Waits for the child until `deadline`; kills it when the deadline passes.
CommandResult reap(pid_t pid, double deadline, CommandResult result) {
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child runs, which lets the loop check the deadline between
        // polls.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
            return result;
        }
        if (done < 0 && errno != EINTR) return result;
        if (SystemClocks::shared().awakeNow() >= deadline) {
            ::kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait collects the child and leaves no
            // zombie; it is repeated when a signal interrupts it.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            result.timedOut = true;
            result.exitStatus.reset();
            return result;
        }
        const timespec pause{0, 5'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace

std::expected<CommandResult, std::error_code> runCommand(const std::vector<std::string>& arguments,
                                                         double timeoutSeconds, std::size_t maxOutputBytes,
                                                         StandardError standardError) {
    if (arguments.empty() || arguments.front().empty() || arguments.front().front() != '/')
        return std::unexpected(errorOf(EINVAL));

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::unexpected(errorOf(errno));
    Fd readEnd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), 1);
    if (standardError == StandardError::withOutput)
        posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), 2);
    else
        posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    // The signal mask and ignored signals survive exec, so the child gets an empty mask and the
    // default SIGPIPE whatever the calling thread has set.
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (spawned != 0) return std::unexpected(errorOf(spawned));
    // The parent's copy must go, or the read below would never see end of output.
    writeEnd.reset();

    const double deadline = SystemClocks::shared().awakeNow() + std::max(0.0, timeoutSeconds);
    CommandResult result;
    char buffer[4096];
    for (;;) {
        const double left = deadline - SystemClocks::shared().awakeNow();
        if (left <= 0) break;
        pollfd waiting{readEnd.get(), POLLIN, 0};
        // Rounded up: with 0.4 ms left, truncation would poll for 0 ms and give up early, while
        // this waits 1 ms.
        const int ready = ::poll(&waiting, 1, static_cast<int>(std::ceil(left * 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break; // end of output
        // With a limit of 65536 and 65000 bytes held, a read of 4096 keeps 536 and drops 3560.
        const std::size_t room = maxOutputBytes - std::min(maxOutputBytes, result.output.size());
        result.output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    }
    return reap(pid, deadline, std::move(result));
}

} // namespace velkaro
