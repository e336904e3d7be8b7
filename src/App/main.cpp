// The Velkaro executable. Its run mode is chosen from the arguments before anything else
// exists: the command-line modes run without a QApplication; without arguments it is the
// menu-bar application.
#include "App/Application.hpp"
#include "App/LabCommand.hpp"
#include "App/LaunchArguments.hpp"
#include "Platform/Defaults.hpp"
#include "Platform/Places.hpp"
#include "Power/DisplayProbe.hpp"
#include "Power/DisplayTrace.hpp"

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

// The display probe on this machine's sysfs, system bus and X display, before any
// window exists.
int displayProbe(double seconds) {
    const auto environment = velkaro::processEnvironment();
    const auto places = velkaro::Places::resolve(environment);
    const auto defaults = velkaro::openUserDefaults(places.configFolder, velkaro::bundleIdentifier);
    velkaro::DisplayProbe::Options options;
    options.display = environment("DISPLAY").value_or("");
    options.traceDirectory = velkaro::DisplayTraceRecorder::traceDirectory(places);
    return velkaro::DisplayProbe::run(seconds, options, *defaults, stdout);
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
    if (const auto* probe = std::get_if<LaunchArguments::DisplayProbe>(&kind)) return displayProbe(probe->seconds);
    return velkaro::runApplication(argc, argv);
}
