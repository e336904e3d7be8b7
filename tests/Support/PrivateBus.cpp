/*
 * Runs a dbus-daemon and the services on it as child processes, and talks to them through
 * short-lived connections. The constructor reads the daemon's address from a pipe; the start
 * methods hand that address to a child in its environment, note its pid and poll the daemon until
 * the expected name has an owner. Queries and mock control open a new connection to the same
 * address, while recorded calls come from the log file the mock writes. An empty address means no
 * daemon, and the start methods then fail at once.
 */
#include "Support/PrivateBus.hpp"

#include "Platform/Bus.hpp"
#include "Support/HangGuard.hpp"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velkaro::testing {
namespace {

// Starts `arguments[0]` and returns its pid, or -1. The list must not be empty and must begin with
// a path, as posix_spawn does not search PATH. A negative `outputFd` discards the child's output.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment,
            int outputFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicate at descriptor 1 does not inherit close-on-exec, so the child keeps its output
    // although the constructor opens the pipe with O_CLOEXEC.
    if (outputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The extra entries go first: where a name is also inherited, a lookup that takes the first
    // match, as glibc's getenv does, finds the extra one.
    std::vector<std::string> environment(extraEnvironment);
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    // Pointers are taken only once `environment` is complete, since a later insertion could move
    // the strings they point into.
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn returns an error number and may leave `pid` unspecified on failure, so it is set
    // back to -1.
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The first line the child writes to `fd`, waiting at most the hang guard.
std::string firstLine(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + hangGuard;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{fd, POLLIN, 0};
        // Short waits of 100 ms let the loop look at the deadline again while the child is silent.
        if (::poll(&waiting, 1, 100) <= 0) continue;
        char c = 0;
        // Reading single bytes consumes nothing past the line feed. End of file, when the child
        // exits early, ends the wait.
        if (::read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line.push_back(c);
    }
    // A line cut short by end of file or the deadline is dropped, so half an address is never
    // taken for a whole one.
    return {};
}

bool nameHasOwner(const bus::Connection& connection, std::string_view name) {
    const std::string text(name);
    auto reply = connection.call(
        {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"}, "NameHasOwner",
        hangGuardSeconds, [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", text.c_str()); });
    // sd-bus stores a D-Bus boolean in an int; a one-byte bool here would be overrun. A failed
    // call counts as "no owner".
    int owned = 0;
    return reply && sd_bus_message_read(reply->get(), "b", &owned) > 0 && owned;
}

} // namespace

PrivateBus::PrivateBus() {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    const pid_t daemon = spawn(
        {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address"}, {}, pipeFds[1]);
    ::close(pipeFds[1]);
    // This process's write end is closed by now, so a daemon that dies early gives `firstLine` an
    // end of file instead of a wait for the full hang guard.
    if (daemon > 0) {
        // Noted before the address is read, so the destructor stops the daemon even if it printed
        // none.
        children_.push_back(daemon);
        address_ = firstLine(pipeFds[0]);
    }
    ::close(pipeFds[0]);
}

PrivateBus::~PrivateBus() {
    // Last started, first stopped: each child is reaped before the next is signalled, and the
    // daemon, first in the list, outlives its services.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        ::kill(*it, SIGTERM);
        int status = 0;
        ::waitpid(*it, &status, 0);
    }
}

bool PrivateBus::startTemplate(std::string_view templateName, std::string_view busName,
                               std::string_view parametersJSON, Role role) {
    // The template name doubles as the log file's name, which is what `callLog` and `calls` must
    // be given.
    return startMock({"--template", std::string(templateName), "-p", std::string(parametersJSON)}, templateName,
                     busName, role);
}

bool PrivateBus::startObject(std::string_view busName, std::string_view path, std::string_view interface,
                             std::string_view logName, Role role) {
    return startMock({std::string(busName), std::string(path), std::string(interface)}, logName, busName, role);
}

bool PrivateBus::startMock(const std::vector<std::string>& what, std::string_view logName, std::string_view busName,
                           Role role) {
    if (address_.empty()) return false;
    const bool system = role == Role::system;
    // The role picks only the flag and the variable; the address is the same. Template "polkitd"
    // in the system role gives `python3 -m dbusmock --system -l <logs>/polkitd --template polkitd
    // -p {}`.
    std::vector<std::string> arguments{"/usr/bin/python3", "-m", "dbusmock", system ? "--system" : "--session", "-l",
                                       logs_ / logName};
    arguments.insert(arguments.end(), what.begin(), what.end());
    const pid_t mock =
        spawn(arguments, {(system ? "DBUS_SYSTEM_BUS_ADDRESS=" : "DBUS_SESSION_BUS_ADDRESS=") + address_}, -1);
    if (mock <= 0) return false;
    // Noted before the wait, so a mock that misses the deadline is still stopped by the
    // destructor.
    children_.push_back(mock);
    return waitForName(mock, busName);
}

bool PrivateBus::startProgram(const std::vector<std::string>& arguments, std::string_view busName, Role role) {
    if (address_.empty() || arguments.empty()) return false;
    const bool system = role == Role::system;
    const pid_t child =
        spawn(arguments, {(system ? "DBUS_SYSTEM_BUS_ADDRESS=" : "DBUS_SESSION_BUS_ADDRESS=") + address_}, -1);
    if (child <= 0) return false;
    children_.push_back(child);
    return waitForName(child, busName);
}

bool PrivateBus::waitForName(pid_t child, std::string_view busName) {
    auto connection = bus::Connection::open(bus::Connection::Kind::system, address_);
    if (!connection) return false;
    const auto deadline = std::chrono::steady_clock::now() + hangGuard;
    while (std::chrono::steady_clock::now() < deadline) {
        if (nameHasOwner(*connection, busName)) return true;
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            // waitpid has reaped the child, so its pid may be reused; left in the list, the
            // destructor would signal whatever process has it then.
            std::erase(children_, child);
            return false; // it gave up
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::vector<std::string> PrivateBus::callLog(std::string_view templateName) const {
    // Each entry starts with a time stamp ("1765712345.123 "); a text argument with a line
    // feed continues the entry on the next line.
    auto stamped = [](const std::string& line) {
        const auto blank = line.find(' ');
        const auto dot = line.find('.');
        // For "1765712345.123 Notify" the dot is at 10 and the blank at 14, with only digits and
        // dots before it. Without a dot, `dot` is npos, the largest value, and the test fails.
        return blank != std::string::npos && dot < blank && dot > 0 &&
               line.find_first_not_of("0123456789.") == blank;
    };
    std::vector<std::string> entries;
    std::ifstream log(logs_ / templateName);
    for (std::string line; std::getline(log, line);) {
        if (!stamped(line)) {
            // getline removed the line feed, so it is put back. Unstamped lines before the first
            // entry are dropped.
            if (!entries.empty()) entries.back() += "\n" + line;
            continue;
        }
        entries.push_back(line.substr(line.find(' ') + 1));
    }
    // Signals go only after the lines are joined; skipped during reading, their continuation lines
    // would be added to the entry before.
    std::erase_if(entries, [](const std::string& entry) { return entry.starts_with("emit "); });
    return entries;
}

std::vector<std::string> PrivateBus::calls(std::string_view templateName, std::string_view method) const {
    std::vector<std::string> found;
    for (auto& line : callLog(templateName)) {
        // A call without arguments yields an empty string, so it still counts. The blank in the
        // prefix keeps "Notify" from matching "NotifyAll 1"; "Notify 5" yields "5".
        if (line == method) found.emplace_back();
        else if (line.starts_with(std::string(method) + " ")) found.push_back(line.substr(method.size() + 1));
    }
    return found;
}

namespace {

const char* const mockInterface = "org.freedesktop.DBus.Mock";

} // namespace

pid_t PrivateBus::ownerPid(std::string_view busName) const {
    auto connection = bus::Connection::open(bus::Connection::Kind::system, address_);
    if (!connection) return -1;
    const std::string name(busName);
    auto reply = connection->call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"},
                                  "GetConnectionUnixProcessID", hangGuardSeconds, [&](sd_bus_message* m) {
                                      return sd_bus_message_append(m, "s", name.c_str());
                                  });
    std::uint32_t pid = 0;
    if (!reply || sd_bus_message_read(reply->get(), "u", &pid) <= 0) return -1;
    return static_cast<pid_t>(pid);
}

bool PrivateBus::addMethod(std::string_view busName, std::string_view path, std::string_view interface,
                           std::string_view name, std::string_view inSignature, std::string_view outSignature,
                           std::string_view code) const {
    auto connection = bus::Connection::open(bus::Connection::Kind::system, address_);
    if (!connection) return false;
    // The views need not end in a null character, which "s" requires, hence the copies. Their
    // order is that of AddMethod's parameters.
    const std::string texts[] = {std::string(interface), std::string(name), std::string(inSignature),
                                 std::string(outSignature), std::string(code)};
    auto reply = connection->call({std::string(busName), std::string(path), mockInterface}, "AddMethod",
                                  hangGuardSeconds, [&](sd_bus_message* m) {
                                      return sd_bus_message_append(m, "sssss", texts[0].c_str(), texts[1].c_str(),
                                                                   texts[2].c_str(), texts[3].c_str(),
                                                                   texts[4].c_str());
                                  });
    return reply.has_value();
}

bool PrivateBus::emitSignal(std::string_view busName, std::string_view path, std::string_view interface,
                            std::string_view name, std::string_view signature,
                            const std::function<int(sd_bus_message*)>& appendVariants) const {
    auto connection = bus::Connection::open(bus::Connection::Kind::system, address_);
    if (!connection) return false;
    const std::string texts[] = {std::string(interface), std::string(name), std::string(signature)};
    auto reply = connection->call({std::string(busName), std::string(path), mockInterface}, "EmitSignal",
                                  hangGuardSeconds, [&](sd_bus_message* m) {
                                      int result = sd_bus_message_append(m, "sss", texts[0].c_str(),
                                                                         texts[1].c_str(), texts[2].c_str());
                                      if (result >= 0) result = sd_bus_message_open_container(m, 'a', "v");
                                      // `appendVariants` runs inside the open array and may add
                                      // only complete variants; adding none sends a signal without
                                      // arguments. Its negative result skips the closing step and
                                      // is returned as the error.
                                      if (result >= 0) result = appendVariants(m);
                                      if (result >= 0) result = sd_bus_message_close_container(m);
                                      return result;
                                  });
    return reply.has_value();
}

} // namespace velkaro::testing
