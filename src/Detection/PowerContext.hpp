#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// The power situation of one moment.
struct PowerReading {
    bool onBattery = false;
    std::optional<int> batteryPercent;
    bool charging = false;
    bool lidClosed = false;
    int thermalState = 0; // 0 nominal, 1 fair, 2 serious, 3 critical
    bool operator==(const PowerReading&) const = default;
};

struct BatteryReading {
    bool onBattery = false;
    std::optional<int> percent;
    bool charging = false;
    bool operator==(const BatteryReading&) const = default;
};

// The power source, battery, lid and heat, read together.
class PowerContextReading {
  public:
    virtual ~PowerContextReading() = default;
    [[nodiscard]] virtual PowerReading read() = 0;
};

// One entry of the power-supply class: its name and the attribute files read from it
// (trimmed of white space).
struct PowerSupply {
    std::string name;
    std::map<std::string, std::string, std::less<>> attributes;
    bool operator==(const PowerSupply&) const = default;
};

struct TripPoint {
    std::string type; // "active", "passive", "hot", "critical"
    long long milliCelsius = 0;
    bool operator==(const TripPoint&) const = default;
};

// One thermal zone: its temperature and its trip points.
struct ThermalZone {
    std::optional<long long> milliCelsius;
    bool enabled = true; // "mode" is not "disabled"
    std::vector<TripPoint> trips;
    bool operator==(const ThermalZone&) const = default;
};

// The power situation read from Linux: power supplies and thermal zones from sysfs, the
// lid from logind's "LidClosed" (the ACPI lid button's state file under procfs when logind
// cannot be asked). The roots and the bus address are parameters so tests run on fixture
// trees and a private bus. Holds no state; safe to use from several threads (each thread
// talks to the bus over its own connection). Never fails: what cannot be read gives the
// neutral values (not on battery, no percent, not charging, lid open, nominal heat).
class SystemPowerContext final : public PowerContextReading {
  public:
    struct Roots {
        std::filesystem::path sysfs = "/sys";
        std::filesystem::path procfs = "/proc";
        std::string busAddress; // empty: the default system bus
        double busSeconds = 1.0; // how long logind may take to answer; the probes run on every sample
    };

    SystemPowerContext() = default;
    explicit SystemPowerContext(Roots roots) : roots_(std::move(roots)) {}

    [[nodiscard]] PowerReading read() override;
    [[nodiscard]] BatteryReading battery() const;
    [[nodiscard]] bool lidClosed() const;
    [[nodiscard]] int thermalState() const;

    // The internal battery is the first supply, by name, of type "Battery" that is not a
    // peripheral's (scope "Device") and not marked absent ("present" 0); without one: not
    // on battery, no percent, not charging. On battery: when some external supply (mains,
    // USB, ...; not a peripheral's) reports "online", none of them is online; otherwise the
    // battery's status is "Discharging". Percent: energy_now × 100 ÷ energy_full, else
    // charge_now × 100 ÷ charge_full (integer, truncating; absent when the full value is
    // below 1 or a value is not an integer), else "capacity". Charging: status "Charging".
    [[nodiscard]] static BatteryReading battery(const std::vector<PowerSupply>& supplies);
    // On battery by that rule, read from `sysfs`; nothing when it lists no power supply.
    [[nodiscard]] static std::optional<bool> onBattery(const std::filesystem::path& sysfs);

    // The heat rule, the maximum over the enabled zones with a temperature: at or above a
    // "critical" or "hot" trip point, 3 (critical); at or above a "passive" trip point,
    // where the kernel starts throttling the processor, 2 (serious); at or above an "active"
    // trip point, where fans are switched on, 1 (fair); else 0 (nominal). Trip points at or
    // below 0 °C are unset ones and are ignored; no zones at all give 0.
    [[nodiscard]] static int thermalState(const std::vector<ThermalZone>& zones);

    // The state file of an ACPI lid button ("state:      closed").
    [[nodiscard]] static bool lidClosedFromState(std::string_view stateFile);

    // Readers of the sysfs trees, in name order.
    [[nodiscard]] static std::vector<PowerSupply> readPowerSupplies(const std::filesystem::path& sysfs);
    [[nodiscard]] static std::vector<ThermalZone> readThermalZones(const std::filesystem::path& sysfs);

  private:
    Roots roots_;
};

} // namespace velkaro
