#pragma once

#include "UI/Panel/Model/PanelInput.hpp"

namespace velkaro::SmokeTest {

// The fixed snapshot the smoke run shows in its panel: five command-line agents held
// awake by three working sessions (two of Claude Code, one of Codex running three
// commands), Gemini CLI waiting for permission and an idle opencode; pids 100 to 104
// started at 0.0; default settings, mode `agentWorking`, enabled, on power, no clock
// entries; the current calendar and locale.
[[nodiscard]] PanelInput panelInput();

} // namespace velkaro::SmokeTest
