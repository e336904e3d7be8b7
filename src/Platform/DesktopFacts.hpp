#pragma once

#include "Platform/Places.hpp"
#include "Platform/Queue.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace velkaro {

// What the desktop says about the user's applications. A process counts as a regular
// application when it owns a top-level window of the normal kind that the window manager
// manages. Without a display or without a window manager (a Wayland session, a console)
// every answer is "none" or false; nothing here fails outward.
class DesktopFacts {
  public:
    virtual ~DesktopFacts() = default;

    // The pids that own a managed normal top-level window.
    [[nodiscard]] virtual std::unordered_set<std::int32_t> applicationPids() = 0;
    // The pid of the window in front; none when no window is active or it names no pid.
    [[nodiscard]] virtual std::optional<std::int32_t> frontPid() = 0;
    // The name users know the application of `pid` by: the desktop entry's `Name` whose
    // `StartupWMClass` or file name matches the window's class, else the class itself.
    // None when the pid owns no managed window.
    [[nodiscard]] virtual std::optional<std::string> applicationName(std::int32_t pid) = 0;
    // Brings the topmost window of `pid` forward, unminimising it first. True when the
    // window manager was asked to; false when the pid owns no managed normal window.
    [[nodiscard]] virtual bool bringForward(std::int32_t pid) = 0;
};

// The X11 desktop over EWMH (`_NET_CLIENT_LIST`, `_NET_WM_PID`, `_NET_ACTIVE_WINDOW`).
// It connects on first use and again after the connection broke. Of other clients' windows
// it reads only the few items it uses, each window once and of a client list the last 4,096
// windows (the top of the stacking order), so that a list of any length, of windows with
// properties of any size, holds the calling thread for a moment only. Use one object from
// one thread.
class X11DesktopFacts final : public DesktopFacts {
  public:
    // `display`: the X display to reach ($DISPLAY); none or empty means there is none.
    // `applicationFolders`: where desktop entries are looked up, earlier folders first.
    // `watching`: where the connection's events are discarded as they come between uses (see
    // `X11Connection::discardEventsOn`); the object is then used and destroyed on its thread,
    // before it goes. Without it they wait in the server until the next use.
    X11DesktopFacts(std::optional<std::string> display, std::vector<std::filesystem::path> applicationFolders,
                    ReadableWatching* watching = nullptr);
    ~X11DesktopFacts() override;
    X11DesktopFacts(const X11DesktopFacts&) = delete;
    X11DesktopFacts& operator=(const X11DesktopFacts&) = delete;

    // The display and desktop-entry folders of the running session.
    [[nodiscard]] static std::unique_ptr<X11DesktopFacts> current(const EnvironmentLookup& environment,
                                                                  ReadableWatching* watching = nullptr);

    [[nodiscard]] std::unordered_set<std::int32_t> applicationPids() override;
    [[nodiscard]] std::optional<std::int32_t> frontPid() override;
    [[nodiscard]] std::optional<std::string> applicationName(std::int32_t pid) override;
    [[nodiscard]] bool bringForward(std::int32_t pid) override;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace velkaro
