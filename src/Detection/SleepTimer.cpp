/*
 * Works out after how many idle minutes the machine goes to sleep, from GNOME's power settings and
 * logind's idle action. read() collects both in raw form, gnomeMinutes() and logindMinutes() turn
 * each into minutes, and the static sleepTimerMinutes() merges the two. Only read() asks the
 * system, so the other steps depend on their arguments alone. Throughout, 0 means a source never
 * sleeps and an empty optional means it gives no usable answer; the merge relies on that
 * difference.
 */
#include "Detection/SleepTimer.hpp"

#include "Platform/Bus.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/Logind.hpp"
#include "Platform/Places.hpp"
#include "Platform/Text.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

namespace velkaro {
namespace {

constexpr std::string_view gnomePowerSchema = "org.gnome.settings-daemon.plugins.power";

// Whole minutes of a positive number of seconds, rounded, at least 1.
int minutesOf(double seconds) {
    // The floor of 1 keeps a short timer from becoming 0, which callers take as never: 20 seconds
    // give 1, 90 seconds give 2.
    return std::max(1, static_cast<int>(std::lround(seconds / 60.0)));
}

// The value gsettings prints for `key` of the power schema: quotes taken off a text,
// a type prefix ("uint32 1200") taken off a number.
std::optional<std::string_view> gnomeValue(std::string_view listing, std::string_view key) {
    while (!listing.empty()) {
        const auto end = listing.find('\n');
        std::string_view line = trimmed(listing.substr(0, end));
        listing = end == std::string_view::npos ? std::string_view{} : listing.substr(end + 1);
        if (!line.starts_with(gnomePowerSchema)) continue;
        line = trimmed(line.substr(gnomePowerSchema.size()));
        // A blank must follow the key, so a longer key that merely begins with this one is passed
        // over.
        if (!line.starts_with(key) || line.size() == key.size() ||
            !std::isspace(static_cast<unsigned char>(line[key.size()])))
            continue;
        std::string_view value = trimmed(line.substr(key.size()));
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
            return value.substr(1, value.size() - 2);
        if (const auto blank = value.find_last_of(' '); blank != std::string_view::npos)
            value = value.substr(blank + 1);
        return value;
    }
    return std::nullopt;
}

} // namespace

std::optional<int> SystemSleepTimer::gnomeMinutes(std::string_view listing, bool onBattery) {
    const std::string source = onBattery ? "battery" : "ac";
    const auto type = gnomeValue(listing, "sleep-inactive-" + source + "-type");
    if (!type) return std::nullopt;
    if (*type == "nothing" || *type == "blank") return 0;
    if (*type != "suspend" && *type != "hibernate")
        return std::nullopt; // logs out or shuts down: not a sleep
    const auto timeout = gnomeValue(listing, "sleep-inactive-" + source + "-timeout");
    const auto seconds = timeout ? parseInteger(*timeout) : std::nullopt;
    // A missing, unreadable or negative timeout counts as unknown, not as never.
    if (!seconds || *seconds < 0) return std::nullopt;
    if (*seconds == 0) return 0; // GNOME: 0 means never
    return minutesOf(static_cast<double>(*seconds));
}

std::optional<int> SystemSleepTimer::logindMinutes(const IdleSleepSettings::Logind& logind) {
    static const std::set<std::string, std::less<>> sleeps{"suspend", "hibernate", "hybrid-sleep",
                                                           "suspend-then-hibernate"};
    if (logind.idleAction == "ignore" || logind.idleAction == "lock") return 0;
    if (!sleeps.contains(logind.idleAction)) return std::nullopt; // powers off or reboots: not a sleep
    if (logind.idleActionUSec == 0) return 0; // logind takes no idle action without a delay
    return minutesOf(static_cast<double>(logind.idleActionUSec) / 1e6);
}

std::optional<int> SystemSleepTimer::sleepTimerMinutes(const IdleSleepSettings& settings, bool onBattery) {
    const auto desktop = settings.gnomePower ? gnomeMinutes(*settings.gnomePower, onBattery) : std::nullopt;
    const auto logind = settings.logind ? logindMinutes(*settings.logind) : std::nullopt;
    std::optional<int> shortest;
    // Zeros are left out, or a source that never sleeps would win the minimum: 20 and 30 give 20,
    // but 0 and 30 give 30.
    for (const auto& minutes : {desktop, logind})
        if (minutes && *minutes > 0) shortest = std::min(shortest.value_or(*minutes), *minutes);
    if (shortest) return shortest;
    // An empty optional does not equal 0, so one source at 0 and the other unknown falls through
    // to nothing.
    if (desktop == 0 && logind == 0) return 0;
    return std::nullopt;
}

IdleSleepSettings SystemSleepTimer::read() const {
    IdleSleepSettings settings;
    const char* environmentDesktop = std::getenv("XDG_CURRENT_DESKTOP");
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    const std::string desktop =
        sources_.currentDesktop.value_or(environmentDesktop ? environmentDesktop : "");
    if (namesDesktop(desktop, "GNOME")) {
        const auto listed =
            runCommand({sources_.gsettings.string(), "list-recursively", std::string(gnomePowerSchema)},
                       sources_.gsettingsSeconds);
        // Output of a failed run is dropped, which leaves GNOME's timer unknown.
        if (listed && listed->exitStatus == 0) settings.gnomePower = listed->output;
    }
    if (const auto* bus = bus::systemBusOfThisThread(sources_.busAddress)) {
        // Both properties must arrive before logind is filled in: an action with its delay left at
        // 0 would be read as never sleeping.
        if (auto action = bus->stringProperty(logind::manager, "IdleAction", sources_.busSeconds)) {
            if (const auto delay =
                    bus->uint64Property(logind::manager, "IdleActionUSec", sources_.busSeconds))
                settings.logind = IdleSleepSettings::Logind{std::move(*action), *delay};
        }
    }
    return settings;
}

// Settings are read afresh on each call, so a changed timer shows up at the next one.
std::optional<int> SystemSleepTimer::sleepTimerMinutes(bool onBattery) {
    return sleepTimerMinutes(read(), onBattery);
}

} // namespace velkaro
