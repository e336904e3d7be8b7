#pragma once

#include "Support/Eventually.hpp"

#include "App/Spawn.hpp"
#include "XvfbServer.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velkaro::testing {

// A private X server (Xvfb) for one test, optionally with the test window manager, and
// windows of their own processes on it. `screen` is the screen's "<width>x<height>x<depth>".
// Everything started is stopped when the object goes.
class X11Session {
  public:
    explicit X11Session(bool withWindowManager = true, const std::string& screen = "320x240x24") {
        server_ = std::make_unique<tools::XvfbServer>(screen, hangGuardSeconds);
        display_ = server_->display();
        if (display_.empty() || !withWindowManager) return;
        manager_ = start({"wm"});
        if (!waitForOutput(*manager_, [](const std::string& out) { return out.starts_with("ready\n"); }))
            display_.clear();
    }

    // The display's name (":N"); empty when the server or window manager did not come up.
    [[nodiscard]] const std::string& display() const { return display_; }

    struct Window {
        std::unique_ptr<Spawned> process;
        std::uint32_t id = 0;
        std::int32_t child = 0;      // 0 without a family
        std::int32_t grandchild = 0; // 0 without a family
        [[nodiscard]] std::int32_t pid() const { return process->pid(); }
    };

    // A top-level window of a process of its own, once it is mapped (and so managed, when
    // the window manager runs); `type` is "normal", "dialog" or "untyped".
    // `option` "family" gives the process a child and a grandchild; "remote" marks the
    // window as one of another machine; "iconic" minimises it.
    Window window(const std::string& instance, const std::string& className, const std::string& type,
                  const std::string& option = "") {
        Window made;
        std::vector<std::string> arguments{"window", instance, className, type};
        if (!option.empty()) arguments.push_back(option);
        made.process = start(arguments);
        if (!waitForOutput(*made.process, [](const std::string& out) { return out.ends_with('\n'); }))
            return made;
        std::istringstream line(made.process->out());
        std::string word;
        line >> word >> made.id >> word >> made.child >> word >> made.grandchild;
        return made;
    }

    // What the window manager reported of one kind ("active", "map"), in order, each as
    // "<window> <detail>" (the source of an activation request, 0 for a map request).
    [[nodiscard]] std::vector<std::string> reported(const std::string& kind) const {
        std::vector<std::string> lines;
        std::istringstream out(manager_ ? manager_->out() : std::string());
        for (std::string line; std::getline(out, line);)
            if (line.starts_with(kind + " ")) lines.push_back(line.substr(kind.size() + 1));
        return lines;
    }

  private:
    std::unique_ptr<Spawned> start(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "velkaro_x11_tool");
        return std::make_unique<Spawned>(
            VELKARO_X11_TOOL, arguments,
            std::vector<std::pair<std::string, std::string>>{{"DISPLAY", display_}});
    }

    std::unique_ptr<tools::XvfbServer> server_;
    std::unique_ptr<Spawned> manager_;
    std::string display_;
};

} // namespace velkaro::testing
