#pragma once

// The real helper process for a test: started on a socket of the test's own (bound by the
// helper, or handed over by systemd-socket-activate) against dbusmock's logind and polkit
// on a private system bus, which grants the lid switch to this test's uid only.
#include "App/Spawn.hpp"
#include "Platform/UniqueFd.hpp"
#include "Power/SocketSleepFlagHelper.hpp"
#include "VelkaroHelper/LogindMock.hpp"
#include "Support/ListeningSocket.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velkaro::testing {

using namespace std::chrono_literals;

// The limits of the tests' client: far beyond what the helper takes on any machine, so that
// a call is ended by what the helper does, never by its time-out.
constexpr HelperCall::Limits patient{.answered = hangGuardSeconds, .first = hangGuardSeconds};

// Waits for one call of the client and returns its result; a call that never completes
// fails the test instead of hanging it.
template <class T> HelperResult<T> await(const std::function<void(std::function<void(HelperResult<T>)>)>& start) {
    auto promise = std::make_shared<std::promise<HelperResult<T>>>();
    auto future = promise->get_future();
    start([promise](HelperResult<T> result) { promise->set_value(std::move(result)); });
    if (future.wait_for(hangGuard) != std::future_status::ready) {
        ADD_FAILURE() << "no completion";
        return std::unexpected(HelperCallError{HelperCallError::Kind::timedOut, "test"});
    }
    return future.get();
}

// A raw connection from this process, for what the client never sends.
struct RawConnection {
    explicit RawConnection(const std::filesystem::path& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fd.reset();
    }
    void send(const std::string& bytes) const { (void)::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Everything the helper sends until it closes, or nothing after `seconds` without end.
    [[nodiscard]] std::optional<std::string> untilClosed(double seconds = hangGuardSeconds) const {
        std::string received;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            pollfd waiting{fd.get(), POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0) continue;
            char buffer[4096];
            const ssize_t count = ::recv(fd.get(), buffer, sizeof buffer, 0);
            if (count <= 0) return received;
            received.append(buffer, static_cast<std::size_t>(count));
        }
        return std::nullopt;
    }
    // The next line the helper sends (newline included), if one comes within `seconds`.
    [[nodiscard]] std::optional<std::string> line(double seconds = hangGuardSeconds) const {
        std::string received;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            pollfd waiting{fd.get(), POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) continue;
            char byte = 0;
            if (::recv(fd.get(), &byte, 1, 0) != 1) return std::nullopt;
            received.push_back(byte);
            if (byte == '\n') return received;
        }
        return std::nullopt;
    }
    UniqueFd fd;
};

inline std::filesystem::path thisExecutable() { return std::filesystem::read_symlink("/proc/self/exe"); }

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The processor time `pid` used so far (user and system), in seconds.
inline double cpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number)
        if (number >= 14) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The sockets `pid` holds open.
inline int openSockets(pid_t pid) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with("socket:")) ++count;
    }
    return count;
}

// Runs `arguments` (program first) and waits for it; its exit status.
inline std::optional<int> runToEnd(const std::vector<std::string>& arguments) {
    Spawned program(arguments.front(), arguments);
    return program.wait();
}

// A wait for the login manager that no busy machine comes near: a set is confirmed whenever
// the manager grants the lock.
constexpr double patientLogindSeconds = hangGuardSeconds;

// How a test starts the helper: the product's settings, but for the wait for the login
// manager (a test of a manager that answers late hands in the product's).
struct HelperStart {
    std::filesystem::path program = VELKARO_HELPER;
    double watchdogSeconds = 60;
    std::filesystem::path accepted = thisExecutable();
    double retireWaitSeconds = 0; // how long a retired helper waits for its peer; 0: the product's
    double logindSeconds = patientLogindSeconds;
};

class HelperProcessTest : public ::testing::Test {
  protected:
    HelperProcessTest() = default;
    // Against a login manager that grants each Inhibit `seconds` late.
    explicit HelperProcessTest(double lateInhibitSeconds)
        : logind(LogindMock::LateInhibit{VELKARO_LATE_LOGIND, lateInhibitSeconds}) {}

    void SetUp() override {
        ASSERT_TRUE(logind.started());
        ASSERT_TRUE(logind.allowLidSwitchFor(::geteuid()));
    }

    std::unique_ptr<Spawned> startHelper(const HelperStart& start = {}) {
        ::unlink(socket().c_str());
        std::vector<std::string> arguments{start.program, "--socket", socket(), "--state-folder", stateFolder(),
                                           "--accepted-executable", start.accepted, "--watchdog-seconds",
                                           std::to_string(start.watchdogSeconds), "--logind-seconds",
                                           std::to_string(start.logindSeconds)};
        if (start.retireWaitSeconds > 0)
            arguments.insert(arguments.end(), {"--retire-wait-seconds", std::to_string(start.retireWaitSeconds)});
        auto helper = std::make_unique<Spawned>(
            start.program, arguments,
            std::vector<std::pair<std::string, std::string>>{{"DBUS_SYSTEM_BUS_ADDRESS", logind.address()}});
        EXPECT_TRUE(eventually([&] { return listeningAt(socket()); })) << helper->err();
        return helper;
    }
    // The helper as the service manager starts it: on the first connection, with the
    // listening socket handed over.
    std::unique_ptr<Spawned> startActivated(const std::filesystem::path& accepted) {
        ::unlink(socket().c_str());
        std::vector<std::string> arguments{"systemd-socket-activate", "-l", socket(), "-E",
                                           "DBUS_SYSTEM_BUS_ADDRESS=" + logind.address()};
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                arguments.emplace_back("-E");
                arguments.push_back(std::string(name) + "=" + value);
            }
        }
        for (const std::string& argument :
             {std::string(VELKARO_HELPER), std::string("--socket"), socket(), std::string("--state-folder"),
              stateFolder(), std::string("--accepted-executable"), accepted.string(), std::string("--logind-seconds"),
              std::to_string(patientLogindSeconds)})
            arguments.push_back(argument);
        auto helper = std::make_unique<Spawned>("/usr/bin/systemd-socket-activate", arguments);
        // It says so once the socket listens: a connection to a socket that is only bound
        // is refused.
        EXPECT_TRUE(eventually([&] {
            return helper->err().find("Listening on " + socket()) != std::string::npos;
        })) << helper->err();
        ::chmod(socket().c_str(), 0666); // as the socket unit makes it
        return helper;
    }
    // The helper as the service manager starts it, again and again: the activator of the
    // peer program starts it whenever a connection waits and it is not running, with the
    // listening socket handed over, and says "start" and "exit" on its output for each run;
    // the helper's log is on its error output.
    std::unique_ptr<Spawned> startOnDemand(const std::filesystem::path& accepted) {
        auto activator = std::make_unique<Spawned>(
            VELKARO_HELPER_PEER,
            std::vector<std::string>{VELKARO_HELPER_PEER, "activate", socket(), VELKARO_HELPER, "--state-folder",
                                     stateFolder(), "--accepted-executable", accepted.string(), "--logind-seconds",
                                     std::to_string(patientLogindSeconds)},
            std::vector<std::pair<std::string, std::string>>{{"DBUS_SYSTEM_BUS_ADDRESS", logind.address()}});
        EXPECT_TRUE(waitForOutput(*activator, [](const std::string& out) {
            return out.starts_with("listening\n");
        })) << activator->err();
        return activator;
    }
    // Lets another user reach the socket in the test's folder.
    void openToOthers() const { std::filesystem::permissions(temp.path(), std::filesystem::perms(0755)); }
    // `arguments` run as the unprivileged user 65534 (only root can do that).
    static std::unique_ptr<Spawned> asNobody(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(),
                         {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        return std::make_unique<Spawned>("/usr/bin/setpriv", arguments);
    }
    static bool limitOpenFiles(pid_t pid, int count) {
        const std::string limit = "--nofile=" + std::to_string(count) + ":" + std::to_string(count);
        return runToEnd({"/usr/bin/prlimit", "--pid", std::to_string(pid), limit}) == 0;
    }

    [[nodiscard]] std::string socket() const { return temp / "helper.sock"; }
    [[nodiscard]] std::string stateFolder() const { return temp / "state"; }
    [[nodiscard]] bool markerExists() const { return std::filesystem::exists(temp / "state/sleep-flag-set"); }

    HelperResult<bool> set(bool on) {
        return await<bool>([&](auto done) { client.setSleepDisabled(on, std::move(done)); });
    }
    HelperResult<SleepFlagProtocol::HelperState> status() {
        return await<SleepFlagProtocol::HelperState>([&](auto done) { client.status(std::move(done)); });
    }
    HelperResult<bool> heartbeat() {
        return await<bool>([&](auto done) { client.heartbeat(std::move(done)); });
    }
    [[nodiscard]] std::string inhibitList() const {
        Spawned list("/usr/bin/systemd-inhibit", {"systemd-inhibit", "--list", "--no-pager"},
                     {{"DBUS_SYSTEM_BUS_ADDRESS", logind.address()}});
        list.wait();
        return list.out();
    }

    LogindMock logind;
    TempDir temp;
    SocketSleepFlagHelper client{temp / "helper.sock", HelperPeerRequirement(::geteuid()), patient};
};

} // namespace velkaro::testing
