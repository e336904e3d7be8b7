#pragma once

#include "Platform/Clocks.hpp"
#include "UI/Panel/Model/PanelInput.hpp"
#include "UI/Rendering.hpp"

#include <QImage>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

// The panel's pictures, shared by panel-shot and the golden-image test: panels of the
// panel fixtures and of a few made snapshots (the battery line at each level, a sleep note
// with an attention, the bottom bar paused, reachable, off and showing the mode), drawn
// offscreen with the pinned rendering at a frozen time, motion reduced.
namespace velkaro::PanelScene {

// The date every picture shows, as the fixtures' golden states are taken at.
inline constexpr Date now = 1'800'000'000;

struct Scene {
    std::string name;
    PanelInput input;
};

// The fixtures in `fixtures` (every "<name>.json" beside its "<name>.state.json"), by name,
// then the made snapshots; an error names a fixture that does not read.
[[nodiscard]] std::expected<std::vector<Scene>, std::string> scenes(const std::filesystem::path& fixtures);

// The panel of `input` at `now`, on the window colour of `scheme`, at device-pixel `ratio`:
// 320 pixels wide at ratio 1.
[[nodiscard]] QImage shot(const PanelInput& input, double ratio, Rendering::Scheme scheme);

// "<name>@1x-light.png", "<name>@2x-dark.png".
[[nodiscard]] std::string fileName(const std::string& name, double ratio, Rendering::Scheme scheme);

} // namespace velkaro::PanelScene
