#include "Detection/HumaneDuration.hpp"

#include <cmath>

namespace velkaro::HumaneDuration {

std::string counted(std::int64_t count, std::string_view unit) {
    if (count == 1) return "1 " + std::string(unit);
    return std::to_string(count) + " " + std::string(unit) + "s";
}

std::optional<std::string> units(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // Beyond any real duration; keeps the conversion to an integer defined.
    constexpr double largest = 9.0e15;
    const auto minutes = static_cast<std::int64_t>(std::trunc(std::fmin(seconds, largest) / 60));
    if (minutes < 1) return std::nullopt;
    if (minutes <= 59) return counted(minutes, "minute");
    if (minutes <= 599) {
        const std::int64_t rest = minutes % 60;
        if (rest != 0) return counted(minutes / 60, "hour") + " " + counted(rest, "minute");
        return counted(minutes / 60, "hour");
    }
    if (minutes <= 2879) return counted(minutes / 60, "hour");
    return counted(minutes / 1440, "day");
}

} // namespace velkaro::HumaneDuration
