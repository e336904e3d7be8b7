#pragma once

#include "Platform/Clocks.hpp"
#include "UI/Panel/Model/PanelInput.hpp"
#include "UI/Rendering.hpp"

#include <QImage>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The panel's pictures, shared by panel-shot and the golden-image test: panels of the
// panel fixtures and of a few made snapshots (the battery line at each level, a sleep note
// with an attention, the bottom bar paused, reachable, off and showing the mode, the
// folded idle agents expanded, an agent's rule menu open, each menu of the bottom bar
// open), drawn offscreen with the pinned
// rendering at a frozen time, motion reduced; and a sheet of the state rings.
namespace velkaro::PanelScene {

// The date every picture shows, as the fixtures' golden states are taken at.
inline constexpr Date now = 1'800'000'000;

// A menu of the bottom bar.
enum class BarMenu { mode, settings, pause };

struct Scene {
    std::string name;
    PanelInput input;
    bool startsExpanded = false;             // the folded idle groups show
    std::optional<std::string> ruleMenuOf{}; // an agent whose rule menu is drawn open under its header
    std::optional<BarMenu> barMenu{};        // a menu of the bottom bar drawn open above its button
};

// The fixtures in `fixtures` (every "<name>.json" beside its "<name>.state.json"), by name,
// then the made snapshots; an error names a fixture that does not read.
[[nodiscard]] std::expected<std::vector<Scene>, std::string> scenes(const std::filesystem::path& fixtures);

// The panel of `input` at `now`, on the window colour of `scheme`, at device-pixel `ratio`:
// 320 pixels wide at ratio 1.
[[nodiscard]] QImage shot(const PanelInput& input, double ratio, Rendering::Scheme scheme);
// The same for a scene, with its folded groups and its open menu as it says. A menu wider
// than the panel widens the picture.
[[nodiscard]] QImage shot(const Scene& scene, double ratio, Rendering::Scheme scheme);

// The state rings as still frames: a row of the working ring and one of the waiting ring
// around their agents' tiles, at the frozen times `ringTimes`, each labelled.
inline constexpr double ringTimes[] = {0.0, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75};
[[nodiscard]] QImage ringSheet(double ratio, Rendering::Scheme scheme);

// "<name>@1x-light.png", "<name>@2x-dark.png".
[[nodiscard]] std::string fileName(const std::string& name, double ratio, Rendering::Scheme scheme);

} // namespace velkaro::PanelScene
