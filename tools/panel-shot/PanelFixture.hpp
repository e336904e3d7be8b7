#pragma once

#include "Platform/Json.hpp"
#include "UI/Panel/Model/PanelInput.hpp"
#include "UI/Panel/Model/PanelState.hpp"

#include <filesystem>

// Panel snapshots written as JSON, for tests and the developer tools (panel-dump,
// panel-shot, the benchmarks); never part of the application.
//
// A fixture is one object with the fields of `PanelInput` under their own names; a
// missing or null field keeps the default of `PanelInput{}` (calendar "UTC", locale "en",
// no agents). Dates are seconds since 1970; process identities are texts "pid:start"
// ("100:1765432100.5"), also as the keys of `labels`, `hints`, `hosts` and `clock`;
// verdict reasons are their short codes ("runningCommand:3", "atPrompt"); `calendar` is a
// time-zone id and `locale` a locale id; `settings` is the detection settings' own JSON.
// Enumerations are written by case name, `ReportedState` as "working", "waiting", "idle".
// Headlines: {"kind": "working", "subject": {"one": "Codex"}} or {"many": 3};
// {"kind": "paused", "until": 1800000000}; {"kind": "safetyStop", "stop": {"kind":
// "batteryLow", "percent": 18}}. Sleep reasons: {"kind": "battery", "percent": 18},
// {"kind": "waitedTooLong", "subject": …, "hold": 300}, {"kind": "tooHot"} and so on.
// Unknown keys and values of the wrong type are errors, so a misspelt field never passes
// silently.
namespace velkaro::testing {

// tests/UI/Panel/Fixtures in the source tree.
[[nodiscard]] std::filesystem::path panelFixtures();

[[nodiscard]] json::Decoded<PanelInput> panelInputFromJson(const json::Json& object);
// The fixture file at `path`; an unreadable file or invalid JSON is an error too.
[[nodiscard]] json::Decoded<PanelInput> readPanelFixture(const std::filesystem::path& path);

// A panel state with the field names of its types; absent values are null, actions are
// objects with a "kind" and their payload's fields.
[[nodiscard]] json::Json panelStateJson(const PanelState& state);

} // namespace velkaro::testing
