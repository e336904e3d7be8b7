/*
 * Gathers power source, battery charge, lid position and heat from sysfs, procfs and logind into
 * one reading. Reading and judging are kept apart: readPowerSupplies and readThermalZones copy
 * attribute files into plain structs, and the static battery and thermalState overloads judge
 * those structs without touching the file system. The member overloads join both halves using the
 * paths in roots_, and read calls them one after another, so its fields come from slightly
 * different moments. A supply attribute that cannot be read is simply missing from its struct, and
 * the rules treat absence as a case of its own.
 */
#include "Detection/PowerContext.hpp"

#include "Platform/Bus.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Logind.hpp"
#include "Platform/Text.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace velkaro {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t attributeBytes = 8192; // sysfs attributes report a size of one page
constexpr int maxTripPoints = 64;

// Only these names are opened for a supply, so a rule that looks up another attribute finds it
// absent until it is added here.
constexpr std::array<std::string_view, 10> supplyAttributes{
    "type",       "scope",       "present",    "online",      "status",
    "energy_now", "energy_full", "charge_now", "charge_full", "capacity"};

std::optional<std::string> attribute(const fs::path& path) {
    auto bytes = readSmallFile(path, attributeBytes);
    if (!bytes) return std::nullopt;
    return std::string(trimmed(*bytes));
}

// Gives nothing both for an absent attribute and for one that is not an integer. A caller that
// must tell the two apart checks the map first, as percentOf does.
std::optional<long long> integerAttribute(const PowerSupply& supply, std::string_view name) {
    const auto found = supply.attributes.find(name);
    if (found == supply.attributes.end()) return std::nullopt;
    return parseInteger(found->second);
}

// The view points into the supply's map, so it must not outlive the supply. An absent attribute
// reads as empty text, which is why a battery without a "present" file still passes the test for
// not being "0".
std::string_view text(const PowerSupply& supply, std::string_view name) {
    const auto found = supply.attributes.find(name);
    return found == supply.attributes.end() ? std::string_view{} : std::string_view(found->second);
}

bool isPeripheral(const PowerSupply& supply) {
    return text(supply, "scope") == "Device";
}

// Entries of `folder` whose names begin with `prefix`, sorted by name.
std::vector<std::string> entryNames(const fs::path& folder, std::string_view prefix = {}) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code forms keep a missing or unreadable folder from throwing: the loop then does
    // not run and the list is empty. An error partway ends the walk with the names found so far.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.starts_with(prefix)) names.push_back(std::move(name));
    }
    // Directory order is unspecified, and "the first battery" needs a stable meaning. The order is
    // by character, so "thermal_zone10" comes before "thermal_zone2".
    std::ranges::sort(names);
    return names;
}

std::optional<int> percentOf(const PowerSupply& battery) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 2> pairs{
        {{"energy_now", "energy_full"}, {"charge_now", "charge_full"}}};
    for (const auto& [nowName, fullName] : pairs) {
        // A pair is chosen by the presence of both files, not by their contents. Once chosen, a
        // bad value ends in no percent instead of falling through to the next pair or to
        // "capacity".
        if (!battery.attributes.contains(nowName) || !battery.attributes.contains(fullName)) continue;
        const auto now = integerAttribute(battery, nowName);
        const auto full = integerAttribute(battery, fullName);
        if (!now || !full || *full < 1) return std::nullopt;
        // Must come before the multiplication by 100, since signed overflow is undefined
        // behaviour.
        if (*now > std::numeric_limits<long long>::max() / 100 ||
            *now < std::numeric_limits<long long>::min() / 100)
            return std::nullopt;
        // Multiplying first keeps the precision: 45 of 60 gives 4500 / 60 = 75, while 45 / 60
        // would truncate to 0. The result is not clamped, so 63 of 60 gives 105.
        const long long percent = *now * 100 / *full;
        if (percent > std::numeric_limits<int>::max() || percent < std::numeric_limits<int>::min())
            return std::nullopt;
        return static_cast<int>(percent);
    }
    const auto capacity = integerAttribute(battery, "capacity");
    if (!capacity || *capacity > std::numeric_limits<int>::max() ||
        *capacity < std::numeric_limits<int>::min())
        return std::nullopt;
    return static_cast<int>(*capacity);
}

int zoneState(const ThermalZone& zone) {
    // The loop dereferences the temperature, so a zone without one has to leave here.
    if (!zone.enabled || !zone.milliCelsius) return 0;
    // Trip points may come in any order because the highest state reached wins. At 90000 with
    // "passive" at 85000 and "critical" at 100000, only the first is reached and the result is 2.
    // A type not named below adds nothing.
    int state = 0;
    for (const auto& trip : zone.trips) {
        if (trip.milliCelsius <= 0 || *zone.milliCelsius < trip.milliCelsius)
            continue; // unset, or not reached
        if (trip.type == "critical" || trip.type == "hot")
            state = std::max(state, 3);
        else if (trip.type == "passive")
            state = std::max(state, 2);
        else if (trip.type == "active")
            state = std::max(state, 1);
    }
    return state;
}

} // namespace

BatteryReading SystemPowerContext::battery(const std::vector<PowerSupply>& supplies) {
    const auto internal = std::ranges::find_if(supplies, [](const PowerSupply& supply) {
        return text(supply, "type") == "Battery" && !isPeripheral(supply) && text(supply, "present") != "0";
    });
    if (internal == supplies.end()) return {};

    // Two flags, because "nobody reports" and "all report offline" differ: the first falls back to
    // the battery's status, the second means running on battery.
    bool anyReportsOnline = false;
    bool anyOnline = false;
    for (const auto& supply : supplies) {
        if (text(supply, "type") == "Battery" || isPeripheral(supply)) continue;
        const auto online = integerAttribute(supply, "online");
        if (!online) continue; // says nothing about being plugged in
        anyReportsOnline = true;
        // One online supply is enough, and any value other than 0 counts. With mains at 0 and USB
        // at 1 the machine is not on battery.
        anyOnline = anyOnline || *online != 0;
    }
    const std::string_view status = text(*internal, "status");
    return BatteryReading{
        .onBattery = anyReportsOnline ? !anyOnline : status == "Discharging",
        .percent = percentOf(*internal),
        .charging = status == "Charging",
    };
}

std::optional<bool> SystemPowerContext::onBattery(const std::filesystem::path& sysfs) {
    const auto supplies = readPowerSupplies(sysfs);
    // An empty list is the only case that gives nothing; supplies without an internal battery give
    // false.
    if (supplies.empty()) return std::nullopt;
    return battery(supplies).onBattery;
}

int SystemPowerContext::thermalState(const std::vector<ThermalZone>& zones) {
    int state = 0;
    for (const auto& zone : zones)
        state = std::max(state, zoneState(zone));
    return state;
}

bool SystemPowerContext::lidClosedFromState(std::string_view stateFile) {
    constexpr std::string_view key = "state:";
    const auto at = stateFile.find(key);
    if (at == std::string_view::npos) return false;
    // Trimming drops the padding after the key, so "state:      closed" leaves text that starts
    // with "closed".
    return trimmed(stateFile.substr(at + key.size())).starts_with("closed");
}

std::vector<PowerSupply> SystemPowerContext::readPowerSupplies(const fs::path& sysfs) {
    const fs::path folder = sysfs / "class" / "power_supply";
    std::vector<PowerSupply> supplies;
    for (auto& name : entryNames(folder)) {
        // The supply is kept even if none of its attributes can be read, so the list is empty only
        // when no folder entry was found.
        PowerSupply supply{.name = name, .attributes = {}};
        for (const auto attributeName : supplyAttributes)
            if (auto value = attribute(folder / name / attributeName))
                supply.attributes.emplace(attributeName, std::move(*value));
        supplies.push_back(std::move(supply));
    }
    return supplies;
}

std::vector<ThermalZone> SystemPowerContext::readThermalZones(const fs::path& sysfs) {
    const fs::path folder = sysfs / "class" / "thermal";
    std::vector<ThermalZone> zones;
    for (const auto& name : entryNames(folder, "thermal_zone")) {
        const fs::path zoneFolder = folder / name;
        ThermalZone zone;
        if (const auto temp = attribute(zoneFolder / "temp")) zone.milliCelsius = parseInteger(*temp);
        // A zone whose mode cannot be read counts as enabled.
        zone.enabled = attribute(zoneFolder / "mode").value_or("enabled") != "disabled";
        for (int i = 0; i < maxTripPoints; ++i) {
            const std::string prefix = "trip_point_" + std::to_string(i) + "_";
            const auto type = attribute(zoneFolder / (prefix + "type"));
            // Trip points are taken to be numbered without gaps, so the first missing type ends
            // the scan. A missing or non-integer temperature skips just that one trip point.
            if (!type) break;
            const auto temp = attribute(zoneFolder / (prefix + "temp"));
            if (const auto value = temp ? parseInteger(*temp) : std::nullopt)
                zone.trips.push_back(TripPoint{.type = *type, .milliCelsius = *value});
        }
        zones.push_back(std::move(zone));
    }
    return zones;
}

BatteryReading SystemPowerContext::battery() const {
    return battery(readPowerSupplies(roots_.sysfs));
}

bool SystemPowerContext::lidClosed() const {
    if (const auto* bus = bus::systemBusOfThisThread(roots_.busAddress)) {
        // An answer from logind is final, even when it says the lid is open. The files below are
        // tried only when there is no bus or no answer.
        if (const auto closed = bus->boolProperty(logind::manager, "LidClosed", roots_.busSeconds))
            return *closed;
    }
    const fs::path lids = roots_.procfs / "acpi" / "button" / "lid";
    for (const auto& name : entryNames(lids)) {
        const auto state = readSmallFile(lids / name / "state", attributeBytes);
        // One closed lid is enough; a state file that cannot be read is passed over.
        if (state && lidClosedFromState(*state)) return true;
    }
    return false;
}

int SystemPowerContext::thermalState() const {
    return thermalState(readThermalZones(roots_.sysfs));
}

PowerReading SystemPowerContext::read() {
    const auto power = battery();
    const bool closed = lidClosed();
    return PowerReading{
        .onBattery = power.onBattery,
        .batteryPercent = power.percent,
        .charging = power.charging,
        .lidClosed = closed,
        .thermalState = thermalState(),
    };
}

} // namespace velkaro
