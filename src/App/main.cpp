// The Velkaro executable. Its run mode is chosen from the arguments before anything else
// exists; this build holds the command-line lab, not the menu-bar application.
#include "App/LabCommand.hpp"
#include "App/LaunchArguments.hpp"

#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

using velkaro::LaunchArguments;

// One write of the whole text, so that it is never interleaved with other output.
void writeError(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

int unavailable(std::string_view what) {
    writeError(std::string(what) + " is not part of this build; record detection with --lab-record.\n");
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    const LaunchArguments::Kind kind = LaunchArguments::kind(arguments);

    if (std::holds_alternative<LaunchArguments::Lab>(kind))
        return velkaro::LabCommand::run(arguments) ? 0 : 1;
    if (const auto* unknown = std::get_if<LaunchArguments::Unknown>(&kind)) {
        writeError(LaunchArguments::unknownArgumentText(unknown->argument));
        return 1;
    }
    if (std::holds_alternative<LaunchArguments::SmokeTest>(kind)) return unavailable("The smoke test");
    if (std::holds_alternative<LaunchArguments::DisplayProbe>(kind)) return unavailable("The display probe");
    return unavailable("The menu-bar application");
}
