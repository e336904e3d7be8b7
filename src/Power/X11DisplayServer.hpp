#pragma once

#include <memory>
#include <optional>
#include <string>

namespace velkaro {

class ReadableWatching;
class X11Connection;

// The few display-server requests of the display services: the user's idle time, the
// monitors' power level and the screen saver.
class DisplayServer {
  public:
    // What the DPMS requests return when the server has no DPMS extension, is not DPMS
    // capable, or has no connection.
    static constexpr int unsupported = -1;

    virtual ~DisplayServer() = default;
    // Seconds since the last input event of any kind; none when the server cannot tell.
    [[nodiscard]] virtual std::optional<double> idleSeconds() = 0;
    // Whether DPMS is enabled (the user's setting); none when it is `unsupported`.
    [[nodiscard]] virtual std::optional<bool> dpmsEnabled() = 0;
    // Enables or disables DPMS: 0 when the server accepted it, `unsupported`, or the X
    // error code. Disabling it switches the monitors on.
    [[nodiscard]] virtual int enableDpms(bool enabled) = 0;
    // Forces the monitors off or on; the server accepts it only while DPMS is enabled: 0
    // when it did, `unsupported`, or the X error code.
    [[nodiscard]] virtual int forceDpms(bool on) = 0;
    // Restarts the screen saver's idle count, as input would.
    virtual void resetScreenSaver() = 0;
};

// The X server over xcb, on a connection of its own: idle time from MIT-SCREEN-SAVER,
// DPMS, and RandR screen-change events. The events the server sends unasked are dropped at
// each request (screen changes are kept for `takeScreenChanges`). Not for use from several
// threads at once.
class X11DisplayServer final : public DisplayServer {
  public:
    // None when `display` is empty or cannot be reached.
    [[nodiscard]] static std::unique_ptr<X11DisplayServer> open(const std::string& display);
    ~X11DisplayServer() override;
    X11DisplayServer(const X11DisplayServer&) = delete;
    X11DisplayServer& operator=(const X11DisplayServer&) = delete;

    [[nodiscard]] std::optional<double> idleSeconds() override;
    [[nodiscard]] std::optional<bool> dpmsEnabled() override;
    [[nodiscard]] int enableDpms(bool enabled) override;
    [[nodiscard]] int forceDpms(bool on) override;
    void resetScreenSaver() override;

    // Discards the events that come between requests as they come, on the thread of
    // `watching`, for a server whose screen changes are not watched: use it on that thread
    // and let it go there, before `watching` goes.
    void discardEventsOn(ReadableWatching& watching);

    // Asks for RandR screen-change events; false without RandR.
    [[nodiscard]] bool selectScreenChanges();
    // The connection's socket, readable when events arrive.
    [[nodiscard]] int fd() const;
    // Takes every event that has arrived; how many were screen changes.
    [[nodiscard]] int takeScreenChanges();
    // True once the connection broke; open a new one.
    [[nodiscard]] bool broken() const;

  private:
    explicit X11DisplayServer(std::unique_ptr<X11Connection> connection);
    // Takes every event that has come, counting the screen changes; called before and after
    // each round trip.
    void takeEvents();

    std::unique_ptr<X11Connection> connection_;
    int randrEventBase_ = -1;
    int screenChanges_ = 0; // taken but not yet handed out
};

} // namespace velkaro
