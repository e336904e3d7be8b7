#pragma once

#include "Platform/Defaults.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velkaro {

struct OnlineDisplay;

// A diagnostic of the display logic: for a number of seconds it watches the lid-angle
// sensor, the displays, the brightness methods, the keyboard backlight, the power source
// and the idle time, runs the lid fade's step on what it sees without acting on it, and
// prints one tab-separated line per sample. It changes nothing: no brightness is written,
// no display sleeps, no default is saved; a fade trace is written only while
// "Display.debugTrace" is on. Whatever cannot be read prints "-".
struct DisplayProbe {
    struct Options {
        std::filesystem::path sysfs = "/sys";
        std::filesystem::path dev = "/dev";
        std::string busAddress; // the system bus; empty: the default one
        std::string display;    // the X display; empty: none
        std::filesystem::path traceDirectory;
        // The power source on each sample: true on the battery, false on a power adapter,
        // nothing when no power supply is known. Empty: the column prints "-".
        std::function<std::optional<bool>()> onBattery;
    };

    // Runs for `seconds` on the calling thread, printing to `out` (made line-buffered);
    // the exit status, always 0.
    static int run(double seconds, const Options& options, UserDefaults& defaults, std::FILE* out);

    // The events of a display list against the one of the previous line (id to awake):
    // "<kind> woke", "<kind> slept", "<kind> came online", "display #<id> went offline".
    // No events while `previous` is empty. `previous` becomes the current list.
    [[nodiscard]] static std::vector<std::string> displayEvents(std::map<std::uint32_t, bool>& previous,
                                                                const std::vector<OnlineDisplay>& displays);
};

} // namespace velkaro
