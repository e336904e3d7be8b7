#pragma once

#include "Platform/Clocks.hpp"

#include <QTimer>

#include <vector>

namespace velkaro {

// Something painted by frames: a view with a moving layer tree, a widget with an animated
// value.
class FrameClient {
  public:
    virtual ~FrameClient() = default;
    // Whether it is on screen with something moving at media time `now`.
    [[nodiscard]] virtual bool wantsFrames(double now) const = 0;
    // One frame at media time `now`.
    virtual void frame(double now) = 0;
};

// The one frame ticker of the application. It runs at the display's pace only while some
// client wants frames and stops as soon as none does. The media clock it gives is
// CLOCK_MONOTONIC in seconds (the awake clock of `Clocks`). Main thread only.
class FrameTicker {
  public:
    explicit FrameTicker(const Clocks& clocks);
    FrameTicker(const FrameTicker&) = delete;
    FrameTicker& operator=(const FrameTicker&) = delete;

    // The application's ticker, on the system clocks.
    [[nodiscard]] static FrameTicker& shared();

    [[nodiscard]] double now() const { return clocks_.awakeNow(); }

    void attach(FrameClient& client);
    void detach(FrameClient& client);

    // Starts the ticker when some client wants frames, stops it when none does. Clients
    // call it whenever they start moving, are shown or are hidden.
    void reconsider();
    [[nodiscard]] bool isRunning() const { return timer_.isActive(); }

    // One frame: every client that wants frames gets one; then the ticker reconsiders.
    void tick();

  private:
    const Clocks& clocks_;
    QTimer timer_;
    std::vector<FrameClient*> clients_;
};

} // namespace velkaro
