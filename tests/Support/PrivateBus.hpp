#pragma once

#include "Support/HangGuard.hpp"
#include "Support/TempDir.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct sd_bus_message;

namespace velkaro::testing {

// A private D-Bus daemon for one test, and mock services on it from python3-dbusmock
// (run by /usr/bin/python3, the interpreter Debian installs it for). Everything started
// is stopped when the object goes.
class PrivateBus {
  public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The daemon's address; empty when it could not be started.
    [[nodiscard]] const std::string& address() const { return address_; }

    // Which bus a mock takes this daemon for; clients are pointed at it the same way
    // (DBUS_SYSTEM_BUS_ADDRESS or DBUS_SESSION_BUS_ADDRESS).
    enum class Role { system, session };

    // Starts dbusmock's `templateName` with `parametersJSON`, this daemon given to it in
    // `role`, and waits (at most the hang guard) until it owns `busName`. False when it did
    // not come up.
    [[nodiscard]] bool startTemplate(std::string_view templateName, std::string_view busName,
                                     std::string_view parametersJSON = "{}", Role role = Role::system);

    // Starts a bare dbusmock object at `path` of `busName`, serving `interface` with no
    // methods yet (add them with `addMethod`), its calls logged under `logName`; waits as
    // `startTemplate` does.
    [[nodiscard]] bool startObject(std::string_view busName, std::string_view path, std::string_view interface,
                                   std::string_view logName, Role role = Role::session);

    // Starts `arguments` (program first) with this daemon given to it in `role`, and
    // waits as `startTemplate` does until it owns `busName`: a test service of its own.
    [[nodiscard]] bool startProgram(const std::vector<std::string>& arguments, std::string_view busName,
                                    Role role = Role::system);

    // The method calls that the mock of `templateName` received so far, in order, one
    // line each without the time stamp: the method name, a blank and its arguments as
    // the mock prints them (`Notify "agent zumbrel" 0 "" "title" ...`; a line feed in an
    // argument stays in the line). Signals the mock emitted are left out.
    [[nodiscard]] std::vector<std::string> callLog(std::string_view templateName) const;
    // Only the calls of `method`, each line without the method name.
    [[nodiscard]] std::vector<std::string> calls(std::string_view templateName, std::string_view method) const;

    // The process that owns `busName` on this daemon, as the daemon knows it; -1 when
    // nobody owns it or the daemon did not answer.
    [[nodiscard]] pid_t ownerPid(std::string_view busName) const;

    // Through the mock's control interface on its object `path` of `busName`: adds (or
    // replaces) a method whose body is the Python `code`, and emits a signal whose
    // arguments `appendVariants` adds as variants. False when the mock refused.
    [[nodiscard]] bool addMethod(std::string_view busName, std::string_view path, std::string_view interface,
                                 std::string_view name, std::string_view inSignature,
                                 std::string_view outSignature, std::string_view code) const;
    [[nodiscard]] bool emitSignal(std::string_view busName, std::string_view path, std::string_view interface,
                                  std::string_view name, std::string_view signature,
                                  const std::function<int(sd_bus_message*)>& appendVariants) const;

  private:
    // Waits for `busName` while `child` runs.
    [[nodiscard]] bool waitForName(pid_t child, std::string_view busName);
    // Runs dbusmock with `what` after its bus and log arguments and waits for `busName`.
    [[nodiscard]] bool startMock(const std::vector<std::string>& what, std::string_view logName,
                                 std::string_view busName, Role role);

    std::string address_;
    std::vector<pid_t> children_;
    TempDir logs_;
};

} // namespace velkaro::testing
