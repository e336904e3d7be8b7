#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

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

    // Starts dbusmock's `templateName` with `parametersJSON`, the bus given to it as the
    // system bus, and waits (at most 15 s) until it owns `busName`. False when it did not
    // come up.
    [[nodiscard]] bool startTemplate(std::string_view templateName, std::string_view busName,
                                     std::string_view parametersJSON = "{}");

  private:
    std::string address_;
    std::vector<pid_t> children_;
};

} // namespace velkaro::testing
