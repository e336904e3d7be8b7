#pragma once

#include "App/Spawn.hpp"
#include "Support/TempDir.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velkaro::testing {

// A stand-in StatusNotifierWatcher on the session bus at `address`, from python3-dbusmock
// without a template: it says a host is registered and takes every
// RegisterStatusNotifierItem, noting the calls in its log. Stopped when the object goes.
class StandInWatcher {
  public:
    explicit StandInWatcher(std::string address) : address_(std::move(address)) {
        mock_ = std::make_unique<Spawned>(
            "/usr/bin/python3",
            std::vector<std::string>{"python3", "-m", "dbusmock", "--session", "-l", log().string(), name, path, name},
            environment());
        for (int i = 0; i < 150 && !up(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ready_ = up() &&
                 gdbus({"org.freedesktop.DBus.Mock.AddProperties", name,
                        "{'IsStatusNotifierHostRegistered': <true>, 'ProtocolVersion': <0>}"}) &&
                 gdbus({"org.freedesktop.DBus.Mock.AddMethod", name, "RegisterStatusNotifierItem", "s", "", ""});
    }

    // Up, with its host and method.
    [[nodiscard]] bool ready() const { return ready_; }

    // The services that registered an item, in order (the bus names Qt passes).
    [[nodiscard]] std::vector<std::string> registered() const {
        std::vector<std::string> names;
        std::ifstream in(log());
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find("RegisterStatusNotifierItem ");
            if (at == std::string::npos) continue;
            std::string arguments = line.substr(at + std::string("RegisterStatusNotifierItem ").size());
            std::erase(arguments, '"');
            names.push_back(arguments);
        }
        return names;
    }

    static constexpr const char* name = "org.kde.StatusNotifierWatcher";
    static constexpr const char* path = "/StatusNotifierWatcher";

  private:
    [[nodiscard]] std::filesystem::path log() const { return folder_ / "watcher.log"; }
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> environment() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", address_}};
    }
    [[nodiscard]] bool up() const {
        Spawned introspect("/usr/bin/gdbus", {"gdbus", "introspect", "--session", "-d", name, "-o", path}, environment());
        return introspect.wait(5) == 0;
    }
    [[nodiscard]] bool gdbus(const std::vector<std::string>& call) const {
        std::vector<std::string> arguments{"gdbus", "call", "--session", "-d", name, "-o", path, "-m"};
        arguments.insert(arguments.end(), call.begin(), call.end());
        Spawned run("/usr/bin/gdbus", arguments, environment());
        return run.wait(5) == 0;
    }

    std::string address_;
    TempDir folder_;
    std::unique_ptr<Spawned> mock_;
    bool ready_ = false;
};

} // namespace velkaro::testing
