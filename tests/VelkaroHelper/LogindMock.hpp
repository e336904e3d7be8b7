#pragma once

#include "Platform/Bus.hpp"
#include "Platform/Logind.hpp"
#include "Platform/LogindInhibitors.hpp"
#include "Support/PrivateBus.hpp"

#include <systemd/sd-bus.h>

#include <chrono>
#include <string>
#include <thread>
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
        auto reply = connection_.call({logind::manager.destination, logind::manager.path, "org.freedesktop.DBus.Mock"},
                                      "GetCalls", 2.0);
        if (!reply) return -1;
        sd_bus_message* m = reply->get();
        if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(tsav)") <= 0) return -1;
        int count = 0;
        while (sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "tsav") > 0) {
            std::uint64_t time = 0;
            const char* name = nullptr;
            if (sd_bus_message_read(m, "ts", &time, &name) <= 0) return -1;
            if (name == method) ++count;
            if (sd_bus_message_skip(m, "av") < 0 || sd_bus_message_exit_container(m) < 0) return -1;
        }
        return count;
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
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!ourLocks().empty()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

  private:
    PrivateBus bus_;
    bool started_;
    bus::Connection connection_;
};

} // namespace velkaro::testing
