#pragma once

#include "Platform/Queue.hpp"
#include "Power/DisplaySystem.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velkaro {

// One way of reading the lid angle, opened while the fade runs.
class LidAngleMethod {
  public:
    virtual ~LidAngleMethod() = default;
    [[nodiscard]] virtual bool open() = 0;
    virtual void close() = 0;
    // The angle in degrees now; none when it cannot be read or is out of range.
    [[nodiscard]] virtual std::optional<double> read() = 0;
};

// The lid-angle sensor, from the first of these methods found at creation (the list is
// fixed then):
// - the hinge sensor's HID device (vendor 0x05AC, product 0x8104, primary usage page 0x20
//   and usage 0x8A) through its hidraw node: feature report 1, bytes 1 and 2 the angle in
//   whole degrees, little-endian. The node is root's unless a udev rule grants the seat
//   user access; a node that cannot be opened, or a device that does not answer the
//   report, is no sensor;
// - an IIO device named "hinge": (in_angl0_raw + in_angl_offset) × in_angl_scale radians.
// Angles above 360, below 0 or not finite read as none. Linux pushes no angles without
// the IIO buffer, so `start` only opens the sensor and its handler is never called; the
// fade polls. Main thread only.
class SystemLidAngle final : public LidAngleReading {
  public:
    struct Roots {
        std::filesystem::path sysfs = "/sys";
        std::filesystem::path dev = "/dev";
    };

    explicit SystemLidAngle(const Roots& roots);
    SystemLidAngle() : SystemLidAngle(Roots{}) {}
    ~SystemLidAngle() override;

    [[nodiscard]] bool available() const override { return !methods_.empty(); }
    [[nodiscard]] std::optional<double> angle() override;
    void start(Handler onPush) override;
    void stop() override;

    // A feature report as the sensor gives it (report id first); none when shorter than
    // 3 bytes or above 360 degrees.
    [[nodiscard]] static std::optional<double> decodeReport(std::span<const std::uint8_t> report);
    // Whether a HID report descriptor's first usage page and first usage (its primary
    // usage) are the hinge sensor's: 0x20 and 0x8A. Long items are skipped; a four-byte
    // usage carries its own page.
    [[nodiscard]] static bool isHingeDescriptor(std::span<const std::uint8_t> descriptor);
    // The hidraw nodes under `roots.dev` whose devices name the sensor by ids
    // (`device/uevent`) and primary usage (`device/report_descriptor`), in name order.
    [[nodiscard]] static std::vector<std::filesystem::path> hidrawCandidates(const Roots& roots);
    // Degrees from an IIO angle channel; none outside 0 to 360 or not finite.
    [[nodiscard]] static std::optional<double> hingeDegrees(double raw, double offset, double scale);

  private:
    std::vector<std::unique_ptr<LidAngleMethod>> methods_;
    LidAngleMethod* open_ = nullptr;
    Handler onPush_;
};

// The fade's timer: repeating awake-clock timers of `queue`, which fire on time (no
// leeway at any interval). Used from the queue's thread.
class SystemLidTicker final : public LidTicking {
  public:
    explicit SystemLidTicker(TaskQueue& queue) : queue_(queue) {}
    ~SystemLidTicker() override;
    SystemLidTicker(const SystemLidTicker&) = delete;
    SystemLidTicker& operator=(const SystemLidTicker&) = delete;

    void tick(std::optional<double> seconds, Handler handler) override;

  private:
    void schedule(double seconds, std::shared_ptr<Handler> handler);

    TaskQueue& queue_;
    TimerHandle timer_;
};

} // namespace velkaro
