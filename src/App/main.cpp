// The Velkaro executable. Its run mode is chosen from the arguments before anything else
// exists: the command-line modes run without a QApplication; without arguments it is the
// menu-bar application.
#include "App/Application.hpp"
#include "App/LabCommand.hpp"
#include "App/LaunchArguments.hpp"
#include "App/SmokeTest.hpp"
#include "Detection/PowerContext.hpp"
#include "Platform/Defaults.hpp"
#include "Platform/FileIO.hpp"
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

// The display probe on this machine's sysfs, system bus and X display, before any
// window exists.
int displayProbe(double seconds) {
    const auto environment = velkaro::processEnvironment();
    const auto places = velkaro::Places::resolve(environment);
    const auto defaults = velkaro::openUserDefaults(places.configFolder, velkaro::bundleIdentifier);
    velkaro::DisplayProbe::Options options;
    options.display = environment("DISPLAY").value_or("");
    options.traceDirectory = velkaro::DisplayTraceRecorder::traceDirectory(places);
    options.onBattery = [sysfs = options.sysfs] { return velkaro::SystemPowerContext::onBattery(sysfs); };
    return velkaro::DisplayProbe::run(seconds, options, *defaults, stdout);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    const LaunchArguments::Kind kind = LaunchArguments::kind(arguments);

    if (std::holds_alternative<LaunchArguments::Lab>(kind))
        return velkaro::LabCommand::run(arguments) ? 0 : 1;
    if (const auto* unknown = std::get_if<LaunchArguments::Unknown>(&kind)) {
        velkaro::writeAll(STDERR_FILENO, LaunchArguments::unknownArgumentText(unknown->argument));
        return 1;
    }
    if (const auto* smoke = std::get_if<LaunchArguments::SmokeTest>(&kind)) {
        // The run's own settings, meter and watchdog, then the application without the
        // single-instance check.
        velkaro::SmokeTest::prepare(smoke->seconds, velkaro::Places::resolve(velkaro::processEnvironment()).configFolder);
        return velkaro::runApplication(argc, argv);
    }
    if (const auto* probe = std::get_if<LaunchArguments::DisplayProbe>(&kind)) return displayProbe(probe->seconds);
    return velkaro::runApplication(argc, argv);
}
