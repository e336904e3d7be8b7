#pragma once

#include "Platform/Bus.hpp"
#include "Platform/Log.hpp"
#include "Platform/Queue.hpp"
#include "Power/DisplaySystem.hpp"
#include "Power/X11DisplayServer.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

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
    ~SystemDisplayReader() override;
    [[nodiscard]] DisplayInputs read() override;
    // The seconds since the last input event; none without an X server that tells.
    [[nodiscard]] std::optional<double> idleSeconds();

  private:
    std::filesystem::path sysfs_;
    std::string display_;
    ReadableWatching* watching_;
    std::unique_ptr<X11DisplayServer> server_;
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

// Lid changes from logind's LidClosed property on the system bus at `busAddress` (empty:
// the default one), display changes from RandR screen changes on the X display `display`
// (empty: lid only). The handler runs on the thread of `queue`, which must be the thread
// that calls `start` and `stop`. A source that cannot be set up stays off; the other
// still works. Stop or destroy it before `queue` and `watching` go.
class SystemDisplayWatcher final : public DisplayWatching {
  public:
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
    std::unique_ptr<X11DisplayServer> server_;
    SourceHandle screenSource_;
};

} // namespace velkaro
