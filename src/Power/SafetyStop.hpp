#pragma once

#include <optional>
#include <string>

namespace velkaro {

// Why the system lets the machine sleep for its own safety: the battery fell to the
// user's floor, the charger is too weak to stop the battery falling, or it is too hot.
// The two battery stops carry the battery percentage at the moment of the stop. Equal
// when the case and the percentage are.
class SafetyStop {
  public:
    enum class Kind { batteryLow, weakCharger, tooHot };

    [[nodiscard]] static SafetyStop batteryLow(int percent) { return {Kind::batteryLow, percent}; }
    [[nodiscard]] static SafetyStop weakCharger(int percent) { return {Kind::weakCharger, percent}; }
    [[nodiscard]] static SafetyStop tooHot() { return {Kind::tooHot, 0}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    // The battery percentage of a battery stop; nothing for `tooHot`.
    [[nodiscard]] std::optional<int> percent() const;

    // The notification posted when the stop begins while the machine is held awake:
    // "agent zumbrel let your computer sleep because the battery is at 20%".
    [[nodiscard]] std::string notificationText() const;

    bool operator==(const SafetyStop&) const = default;

  private:
    SafetyStop(Kind kind, int percent) : kind_(kind), percent_(percent) {}

    Kind kind_;
    int percent_;
};

} // namespace velkaro
