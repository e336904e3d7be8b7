#pragma once

#include "Platform/Bus.hpp"
#include "Platform/Log.hpp"
#include "Platform/Queue.hpp"
#include "Power/DisplaySystem.hpp"
#include "Power/X11DisplayServer.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

class X11Thread;
template <typename Value> class X11Reads;

// One online display: a DRM connector that is connected and enabled.
struct OnlineDisplay {
    std::uint32_t id = 0; // the kernel's connector id, else the position in name order
    bool builtin = false; // an eDP, LVDS or DSI panel
    bool asleep = false;  // its DPMS state is not "On"
    bool operator==(const OnlineDisplay&) const = default;
};

// The online displays and the rule that finds the built-in one, shared by the display
// reader, the brightness methods and the probe. Main thread only.
struct BuiltinDisplay {
    static constexpr std::size_t maxDisplays = 16;

    // The connectors under `class/drm` of `sysfs` named "card<N>-<type>-<index>" that are
    // connected and enabled, in name order, at most `maxDisplays`. A tree that cannot be
    // read gives none.
    [[nodiscard]] static std::vector<OnlineDisplay> online(const std::filesystem::path& sysfs);
    // The type in a DRM connector's name ("card0-eDP-1" -> "eDP"); empty when the name is
    // not a connector's.
    [[nodiscard]] static std::string_view connectorType(std::string_view name);
    // Whether a connector name ("card0-eDP-1") is of a built-in panel's type.
    [[nodiscard]] static bool isBuiltinName(std::string_view connector);

    // The first built-in display of `displays`, remembered in `lastSeen`; without one the
    // one remembered (a panel switched off under a closed lid leaves the list); else none.
    [[nodiscard]] static std::optional<std::uint32_t> find(const std::vector<OnlineDisplay>& displays);
    // The built-in display seen last in this process.
    static inline std::optional<std::uint32_t> lastSeen{};
};

// The displays from sysfs and the user's idle time from the X server (`display`, the X
// display name; empty without X11, and then no idle time). With `watching`, the X
// connection's events are discarded on its thread as they come; the reader is then used
// and destroyed on that thread, before `watching` goes.
class SystemDisplayReader final : public DisplayReading {
  public:
    SystemDisplayReader(std::filesystem::path sysfs, std::string display,
                        ReadableWatching* watching = nullptr);
    // With the idle time from `idleSeconds` (none: no idle time), such as an `X11IdleTime`'s.
    SystemDisplayReader(std::filesystem::path sysfs, std::function<std::optional<double>()> idleSeconds);
    ~SystemDisplayReader() override;
    [[nodiscard]] DisplayInputs read() override;
    // The seconds since the last input event; none without an X server that tells.
    [[nodiscard]] std::optional<double> idleSeconds();

  private:
    std::filesystem::path sysfs_;
    std::string display_;
    ReadableWatching* watching_ = nullptr;
    std::unique_ptr<X11DisplayServer> server_;
    std::function<std::optional<double>()> idle_;
};

// The user's idle time from the X server (MIT-SCREEN-SAVER), read on a thread of its own for
// the main thread, which never waits on the server: `seconds()` answers from the last
// reading, aged by the time since it was made, and asks for a new one (see `X11Reads`).
// While another client holds the server grabbed, or it does not answer, the last reading
// stands and ages. Main thread only.
class X11IdleTime {
  public:
    // `display`: the X display name (empty: none, and no idle time); answers are taken on
    // `main`.
    X11IdleTime(std::string display, TaskQueue& main);
    ~X11IdleTime();
    X11IdleTime(const X11IdleTime&) = delete;
    X11IdleTime& operator=(const X11IdleTime&) = delete;

    // None before the first answer and while the server cannot tell.
    [[nodiscard]] std::optional<double> seconds();
    // Whether a reading is under way (asked for and not answered yet).
    [[nodiscard]] bool reading() const;

    struct Reading {
        std::optional<double> seconds;
        double at = 0; // on the awake clock
    };

  private:
    std::unique_ptr<X11Thread> thread_;
    struct Server;
    std::unique_ptr<Server> server_; // used and destroyed on the thread
    std::unique_ptr<X11Reads<Reading>> reads_;
    Reading last_;
};

// Display sleep through DPMS on the X server. Without a server that supports it
// (Wayland, no DPMS extension) `sleepDisplays()` returns false; that is logged once.
// The monitors can be forced off only while DPMS is enabled: when the user has it off,
// display sleep enables it, and waking the displays or `stop()` disables it again, so the
// user's setting is back after each closed-lid hold.
class SystemDisplaySleep final : public DisplaySleeping {
  public:
    // `server` may be null (no X11).
    explicit SystemDisplaySleep(std::unique_ptr<DisplayServer> server);
    // On the X display named `display` (empty: none). With `watching`, as the reader's.
    [[nodiscard]] static std::unique_ptr<SystemDisplaySleep> onDisplay(const std::string& display,
                                                                       ReadableWatching* watching = nullptr);

    bool sleepDisplays() override;
    // Forces the monitors on (with DPMS off they are on already), restarts the screen
    // saver's count and gives back DPMS.
    void wakeDisplays() override;
    void stop() override;

  private:
    // Forces the monitors' level: 0, `DisplayServer::unsupported` or the X error code.
    int force(bool on);
    // Disables DPMS again when this object enabled it.
    void giveBackDpms();

    std::unique_ptr<DisplayServer> server_;
    bool enabledDpms_ = false; // DPMS was off and this object enabled it
    bool toldUnsupported_ = false;
    Logger log_{"Display"};
};

// `SystemDisplaySleep` on the X display `display` (empty: none) on a thread of its own, for
// the main thread, which never waits on the server: each request is made there, in the order
// asked, with the connection opened at the first. `sleepDisplays` answers with the outcome of
// the one before it (true before any came), so that a server without DPMS is known as such
// from its first answer on. A server that does not answer holds the requests back, never the
// caller. On destruction the requests asked before get a moment (1 s) to reach the server,
// so that `stop()`'s DPMS given back is made at quit.
class ThreadedDisplaySleep final : public DisplaySleeping {
  public:
    // Answers are taken on `main`.
    ThreadedDisplaySleep(std::string display, TaskQueue& main);
    ~ThreadedDisplaySleep() override;
    ThreadedDisplaySleep(const ThreadedDisplaySleep&) = delete;
    ThreadedDisplaySleep& operator=(const ThreadedDisplaySleep&) = delete;

    bool sleepDisplays() override;
    void wakeDisplays() override;
    void stop() override;
    // Whether requests were asked whose answers have not come yet.
    [[nodiscard]] bool asking() const { return *pending_ > 0; }

  private:
    struct Work;
    // Runs `request` on the thread's `SystemDisplaySleep`, made at the first one.
    void ask(std::function<void(SystemDisplaySleep&)> request);

    TaskQueue& main_;
    std::unique_ptr<X11Thread> thread_;
    std::unique_ptr<Work> work_; // used and destroyed on the thread
    std::shared_ptr<bool> accepted_ = std::make_shared<bool>(true);
    std::shared_ptr<int> pending_ = std::make_shared<int>(0); // requests asked, not answered
};

// Lid changes from logind's LidClosed property on the system bus at `busAddress` (empty:
// the default one), display changes from RandR screen changes on the X display `display`
// (empty: lid only), whose connection is opened and read on a thread of its own, so that
// neither waits on the X server. The handler runs on the thread of `queue`, which must be
// the thread that calls `start` and `stop`. A source that cannot be set up stays off; the
// other still works. Where logind tells of a change of the lid without its value, the value
// is asked without waiting. Stop or destroy it before `queue` and `watching` go.
class SystemDisplayWatcher final : public DisplayWatching {
  public:
    // How long an answer to the lid's question is awaited; nothing waits on it meanwhile.
    static constexpr double lidQuestionTimeout = 25.0; // seconds

    SystemDisplayWatcher(TaskQueue& queue, ReadableWatching& watching, std::string busAddress,
                         std::string display);
    ~SystemDisplayWatcher() override;
    SystemDisplayWatcher(const SystemDisplayWatcher&) = delete;
    SystemDisplayWatcher& operator=(const SystemDisplayWatcher&) = delete;

    void start(Handler onChange) override;
    void stop() override;

  private:
    void watchLid();
    void watchScreens();

    TaskQueue& queue_;
    ReadableWatching& watching_;
    std::string busAddress_;
    std::string display_;
    std::shared_ptr<Handler> handler_;
    std::shared_ptr<bus::Connection::Attachment> attachment_;
    bus::Slot lidSlot_;
    bus::Slot lidQuestion_; // the lid's state asked of logind, on its way
    struct Screens;
    std::unique_ptr<X11Thread> screenThread_;
    std::unique_ptr<Screens> screens_; // used and destroyed on the thread
};

} // namespace velkaro
