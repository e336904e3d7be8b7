#pragma once

#include "Platform/Places.hpp"
#include "Platform/Queue.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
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

// The desktop's facts at one moment, read together: what `DesktopFacts` answers, for every
// process at once.
struct DesktopSnapshot {
    std::optional<std::int32_t> front;            // `frontPid()`
    std::unordered_set<std::int32_t> applications; // `applicationPids()`
    // `applicationName(pid)` of every pid that owns a managed window and has a name.
    std::unordered_map<std::int32_t, std::string> names;
    bool operator==(const DesktopSnapshot&) const = default;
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
    // Everything at once, with each window's class read once for the life of the object.
    [[nodiscard]] DesktopSnapshot snapshot();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

class X11Thread;
template <typename Value> class X11Reads;

// The X11 desktop read on a thread of its own, for the main thread, which never waits on the
// X server: each answer is the last snapshot read (nothing before the first one comes), and
// each question asks for a new one (see `X11Reads`). While another client holds the server
// grabbed, or the server does not answer, the last snapshot stands. `bringForward` answers
// from the last snapshot (true when the pid owned a managed normal window then) and asks the
// window manager on the thread, in the order asked; whether that window is still there when
// the request is made is not told. Main thread only.
class ThreadedDesktopFacts final : public DesktopFacts {
  public:
    // As `X11DesktopFacts`' arguments; answers are taken on `main`.
    ThreadedDesktopFacts(std::optional<std::string> display, std::vector<std::filesystem::path> applicationFolders,
                         TaskQueue& main);
    ~ThreadedDesktopFacts() override;
    ThreadedDesktopFacts(const ThreadedDesktopFacts&) = delete;
    ThreadedDesktopFacts& operator=(const ThreadedDesktopFacts&) = delete;

    [[nodiscard]] static std::unique_ptr<ThreadedDesktopFacts> current(const EnvironmentLookup& environment,
                                                                       TaskQueue& main);

    [[nodiscard]] std::unordered_set<std::int32_t> applicationPids() override;
    [[nodiscard]] std::optional<std::int32_t> frontPid() override;
    [[nodiscard]] std::optional<std::string> applicationName(std::int32_t pid) override;
    [[nodiscard]] bool bringForward(std::int32_t pid) override;

    // Asks for a new snapshot.
    void refresh();
    // Whether a snapshot is being read (asked for and not answered yet).
    [[nodiscard]] bool reading() const;
    // The last snapshot; none before the first answer.
    [[nodiscard]] const std::optional<DesktopSnapshot>& last() const { return last_; }
    // Runs on the main thread after each answer that changed the applications or their
    // names; one handler, replaced by the next call (none: no handler).
    void setOnChange(std::function<void()> handler) { onChange_ = std::move(handler); }

  private:
    void answered(DesktopSnapshot snapshot);

    std::unique_ptr<X11Thread> thread_;
    std::unique_ptr<X11DesktopFacts> facts_; // used and destroyed on the thread
    std::unique_ptr<X11Reads<DesktopSnapshot>> reads_;
    std::optional<DesktopSnapshot> last_;
    std::function<void()> onChange_;
};

} // namespace velkaro
