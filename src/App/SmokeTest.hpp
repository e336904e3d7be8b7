#pragma once

#include "App/SmokeMeter.hpp"
#include "Platform/Defaults.hpp"
#include "UI/Panel/Model/PanelInput.hpp"

#include <filesystem>
#include <memory>
#include <string_view>

// The smoke test: the real application runs for a set number of seconds on settings of
// its own and with inert parts in place of everything that reaches beyond the process,
// measures its main run loop, its processor time and three scripted steps of its user
// interface, prints one JSON line and exits with a status: 0 healthy, 1 failures, 3 the
// main thread hung, 4 no settings of its own. This half of it runs before the
// application object exists and draws nothing; the run itself is in SmokeRun.hpp.
namespace velkaro::SmokeTest {

// The settings of a smoke run, "<config folder>/com.velkaro.app.smoke-test.json".
inline constexpr std::string_view domain = "com.velkaro.app.smoke-test";
// Set to true there to prove that the run's settings really are read from that domain.
inline constexpr std::string_view markerKey = "SmokeTest.ownSettings";
inline constexpr std::string_view noSettingsText =
    "agent zumbrel smoke test: could not get settings of its own, so it did not run.\n";

// The fixed snapshot the smoke run shows in its panel: five command-line agents held
// awake by three working sessions (two of Claude Code, one of Codex running three
// commands), Gemini CLI waiting for permission and an idle opencode; pids 100 to 104
// started at 0.0; default settings, mode `agentWorking`, enabled, on power, no clock
// entries; the current calendar and locale.
[[nodiscard]] PanelInput panelInput();

// Opens the run's settings: removes the domain's file (a link there is removed, not
// followed), writes the marker through one store of the domain and reads it back through
// another, the one returned, then empties the domain, so that every run starts from
// default settings and never writes another domain's file. Nothing when the marker does not read back (the folder
// cannot be written); the marker is removed again then.
[[nodiscard]] std::shared_ptr<FileDefaults> ownSettings(const std::filesystem::path& configFolder);

// Sets up a smoke run of `seconds` (6 to 120), on the main thread before the application
// object exists: marks the run active, opens its own settings (or writes `noSettingsText`
// on standard error and ends the process with status 4, printing nothing on standard
// output), starts the meter and then the watchdog. The timers follow once the
// application object exists (`scheduleTimers`, SmokeRun.hpp).
void prepare(double seconds, const std::filesystem::path& configFolder);

// True from `prepare` on, for the rest of the process.
[[nodiscard]] bool isActive();
// The run's length in seconds; 0 outside a smoke run.
[[nodiscard]] double seconds();
// The run's settings; none outside a smoke run.
[[nodiscard]] std::shared_ptr<FileDefaults> settings();
// The run's meter, made on first use and never destroyed.
[[nodiscard]] SmokeMeter& meter();
// One evaluation of the application's scenes.
void countSceneEvaluation();

} // namespace velkaro::SmokeTest
