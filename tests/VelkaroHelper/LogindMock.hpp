#pragma once

#include "Platform/Bus.hpp"
#include "Platform/Logind.hpp"
#include "Platform/LogindInhibitors.hpp"
#include "Support/Eventually.hpp"
#include "Support/PrivateBus.hpp"

#include <systemd/sd-bus.h>

#include <string>
#include <vector>

namespace velkaro::testing {

// dbusmock's login manager on a private bus, with what the helper's tests ask of it.
class LogindMock {
  public:
    LogindMock() : started_(bus_.startTemplate("logind", "org.freedesktop.login1")) {
        if (started_) connection_ = bus::Connection::open(bus::Connection::Kind::system, bus_.address()).value_or(bus::Connection());
    }

    [[nodiscard]] bool started() const { return started_ && connection_.get(); }
    [[nodiscard]] const std::string& address() const { return bus_.address(); }

    // How often `method` was called, from the mock's own call log.
    [[nodiscard]] int calls(const std::string& method) const {
        return static_cast<int>(bus_.calls("logind", method).size());
    }

    // The listed locks of "agent zumbrel" as "what|who|why|mode".
    [[nodiscard]] std::vector<std::string> ourLocks() const {
        std::vector<std::string> locks;
        auto reply = connection_.call(logind::manager, "ListInhibitors", 2.0);
        if (!reply) return {"(no reply)"};
        const auto listed = readInhibitors(reply->get());
        if (!listed) return {"(bad reply)"};
        for (const auto& lock : *listed)
            if (lock.who == "agent zumbrel") locks.push_back(lock.what + "|" + lock.who + "|" + lock.why + "|" + lock.mode);
        return locks;
    }

    // The mock drops a lock when it notices its fd closed, shortly after.
    [[nodiscard]] bool waitForNoLocks(double seconds = 5) const {
        return eventually([&] { return ourLocks().empty(); }, seconds);
    }

  private:
    PrivateBus bus_;
    bool started_;
    bus::Connection connection_;
};

} // namespace velkaro::testing
