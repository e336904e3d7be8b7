#pragma once

#include "App/Spawn.hpp"
#include "Support/PrivateBus.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace velkaro::testing {

// A stand-in StatusNotifierWatcher on `bus`, taken for the session bus: a bare dbusmock
// object that says a host is registered and takes every RegisterStatusNotifierItem,
// noting the calls. It goes with the bus.
class StandInWatcher {
  public:
    explicit StandInWatcher(PrivateBus& bus) : bus_(bus) {
        ready_ = bus_.startObject(name, path, name, logName, PrivateBus::Role::session) &&
                 addProperties("{'IsStatusNotifierHostRegistered': <true>, 'ProtocolVersion': <0>}") &&
                 bus_.addMethod(name, path, name, "RegisterStatusNotifierItem", "s", "", "");
    }

    // Up, with its host and method.
    [[nodiscard]] bool ready() const { return ready_; }

    // The services that registered an item, in order (the bus names Qt passes).
    [[nodiscard]] std::vector<std::string> registered() const {
        std::vector<std::string> names = bus_.calls(logName, "RegisterStatusNotifierItem");
        for (auto& arguments : names) std::erase(arguments, '"');
        return names;
    }

    static constexpr const char* name = "org.kde.StatusNotifierWatcher";
    static constexpr const char* path = "/StatusNotifierWatcher";

  private:
    static constexpr const char* logName = "watcher";

    // Through the mock's control interface, which the bus's own helpers leave out.
    [[nodiscard]] bool addProperties(const std::string& properties) const {
        Spawned run("/usr/bin/gdbus",
                    {"gdbus", "call", "--session", "-d", name, "-o", path, "-m", "org.freedesktop.DBus.Mock.AddProperties",
                     name, properties},
                    {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}});
        return run.wait() == 0;
    }

    PrivateBus& bus_;
    bool ready_ = false;
};

} // namespace velkaro::testing
