/*
 * Chooses the run mode from the arguments after the executable path, and the order of the tests is
 * the precedence. A lab argument anywhere wins, then come an empty list, the smoke test and the
 * display probe. Whatever is left must be options of a system launcher; the first argument that
 * isn't one is reported as unknown.
 */
#include "App/LaunchArguments.hpp"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <optional>

namespace velkaro {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A whole text read by strtod in the "C" locale; nothing for anything else.
std::optional<double> number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // strtod skips leading white space by itself, so such texts are refused before it sees them.
    switch (text.front()) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': case '\0': return std::nullopt;
    default: break;
    }
    // A fixed locale keeps the decimal sign a point whatever the process's locale is. It is
    // created once and kept.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    // The whole text must be used up: "10s" stops at the s and is refused.
    if (end == text.c_str() || end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

// The decision of an option with a seconds value: the first occurrence decides.
template <class Mode> std::optional<LaunchArguments::Kind>
timedOption(const std::vector<std::string>& rest, std::string_view option, double low, double high) {
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != option) continue;
        if (i + 1 >= rest.size()) return LaunchArguments::Unknown{std::string(option)};
        const auto value = number(rest[i + 1]);
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        // The bounds themselves are accepted.
        if (!value || !(*value >= low && *value <= high)) return LaunchArguments::Unknown{std::string(option)};
        return Mode{*value};
    }
    return std::nullopt;
}

} // namespace

LaunchArguments::Kind LaunchArguments::kind(const std::vector<std::string>& arguments) {
    const std::vector<std::string> rest(arguments.empty() ? arguments.end() : arguments.begin() + 1, arguments.end());
    for (const auto& argument : rest)
        if (startsWith(argument, "--lab-")) return Lab{};
    if (rest.empty()) return App{};
    if (auto smoke = timedOption<SmokeTest>(rest, "--smoke-test", 6, 120)) return *smoke;
    if (auto probe = timedOption<DisplayProbe>(rest, "--display-probe", 1, 3600)) return *probe;
    for (std::size_t i = 0; i < rest.size();) {
        bool system = false;
        for (auto prefix : systemOptionPrefixes) system = system || startsWith(rest[i], prefix);
        if (!system) return Unknown{rest[i]};
        // An option takes the next argument as its value unless that begins with "-": for "-NSx
        // YES -psn_0" the steps are 2 and 1.
        i += (i + 1 < rest.size() && !startsWith(rest[i + 1], "-")) ? 2 : 1;
    }
    return App{};
}

std::string LaunchArguments::unknownArgumentText(std::string_view argument) {
    return "Unknown argument " + std::string(argument) + ". The app starts without arguments.\n";
}

} // namespace velkaro
