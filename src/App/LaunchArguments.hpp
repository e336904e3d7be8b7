#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velkaro {

// The run mode chosen from the command line before anything else exists.
struct LaunchArguments {
    struct App {
        bool operator==(const App&) const = default;
    };
    struct Lab {
        bool operator==(const Lab&) const = default;
    };
    struct SmokeTest {
        double seconds = 0; // 6 to 120
        bool operator==(const SmokeTest&) const = default;
    };
    struct DisplayProbe {
        double seconds = 0; // 1 to 3600
        bool operator==(const DisplayProbe&) const = default;
    };
    struct Unknown {
        std::string argument; // the argument to report
        bool operator==(const Unknown&) const = default;
    };
    using Kind = std::variant<App, Lab, SmokeTest, DisplayProbe, Unknown>;

    // Prefixes of arguments a system launcher adds; tolerated, never reported.
    static constexpr std::array<std::string_view, 3> systemOptionPrefixes{"-psn_", "-NS", "-Apple"};

    // The run mode of a whole argument vector (executable path first). Pure; never fails.
    [[nodiscard]] static Kind kind(const std::vector<std::string>& arguments);

    // The text written to standard error for an unknown argument.
    [[nodiscard]] static std::string unknownArgumentText(std::string_view argument);
};

} // namespace velkaro
