/*
 * Asks logind over the system bus for its inhibitor locks and reduces them to the processes that
 * keep the machine awake. Asking and filtering are separate overloads, so the rules can be applied
 * to a list without a bus. To a caller, a failed query looks the same as a machine without locks.
 */
#include "Detection/PowerAssertions.hpp"

#include "Platform/Bus.hpp"
#include "Platform/Logind.hpp"

#include <systemd/sd-bus.h>

#include <limits>
#include <optional>
#include <string_view>

namespace velkaro {
namespace {

bool keepsAwake(std::string_view what) {
    const auto& types = SystemPowerAssertions::sleepTypes();
    // One lock may name several kinds, joined by colons: "shutdown:sleep" is tested as "shutdown",
    // then cut to "sleep", which matches.
    while (!what.empty()) {
        const auto colon = what.find(':');
        const std::string_view word = what.substr(0, colon);
        if (types.contains(std::string(word))) return true;
        if (colon == std::string_view::npos) break;
        what.remove_prefix(colon + 1);
    }
    return false;
}

} // namespace

const std::set<std::string>& SystemPowerAssertions::sleepTypes() {
    static const std::set<std::string> types{"sleep", "idle"};
    return types;
}

std::set<std::int32_t> SystemPowerAssertions::assertingPIDs(const std::vector<Inhibitor>& inhibitors) {
    std::set<std::int32_t> pids;
    for (const auto& inhibitor : inhibitors) {
        if (inhibitor.mode != "block" || !keepsAwake(inhibitor.what)) continue;
        if (inhibitor.who == ownWho) continue; // ours, not another application's
        // Checked before the cast, which would make a larger pid negative.
        if (inhibitor.pid == 0 ||
            inhibitor.pid > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
            continue; // no process to name
        pids.insert(static_cast<std::int32_t>(inhibitor.pid));
    }
    return pids;
}

std::set<std::int32_t> SystemPowerAssertions::assertingPIDs() {
    const auto* bus = bus::systemBusOfThisThread(busAddress_);
    if (!bus) return {};
    auto reply = bus->call(logind::manager, "ListInhibitors", busSeconds_);
    if (!reply) return {};
    const auto list = readInhibitors(reply->get());
    if (!list) return {};
    return assertingPIDs(*list);
}

} // namespace velkaro
