#include "PanelScene.hpp"

#include "PanelFixture.hpp"
#include "Platform/ManualLoop.hpp"
#include "UI/Panel/FrameTicker.hpp"
#include "UI/Panel/PanelView.hpp"

#include <QPainter>

#include <algorithm>

namespace velkaro {
namespace {

// A snapshot of one agent at work, with what a scene changes written over it.
constexpr const char* base = R"({
  "decision": {
    "hold": true,
    "headline": {"kind": "working", "subject": {"one": "Claude Code"}},
    "perAgent": [
      {"reading": {"agentID": "claude", "displayName": "Claude Code", "level": "state", "identity": "8001:1799990000.0",
                   "verdict": {"state": "working", "reason": "reportsBusy"}}, "cause": "working"}
    ]
  },
  "clock": {"8001:1799990000.0": {"state": "working", "since": 1799999100, "before": "idle"}}
})";

struct Made {
    const char* name;
    const char* changes; // members of the snapshot, replacing the base's
};

constexpr Made made[] = {
    {"battery-normal", R"({"onBattery": true, "batteryPercent": 64,
                            "settings": {"batteryFloorEnabled": true, "batteryFloorPercent": 20}})"},
    {"battery-near-floor", R"({"onBattery": true, "batteryPercent": 27,
                                "settings": {"batteryFloorEnabled": true, "batteryFloorPercent": 20}})"},
    {"battery-stopped", R"({"decision": {"headline": {"kind": "safetyStop", "stop": {"kind": "batteryLow", "percent": 19}}},
                            "onBattery": true, "batteryPercent": 19,
                            "settings": {"batteryFloorEnabled": true, "batteryFloorPercent": 20}})"},
    {"battery-near-empty", R"({"onBattery": true, "batteryPercent": 4, "settings": {"batteryFloorEnabled": false}})"},
    {"sleep-note-with-attention", R"({"sleepNote": {"at": 1799996400, "reason": {"kind": "lidClosedNoHelper"}},
                                       "helperNotResponding": true, "helperRepairTried": true})"},
    {"bar-paused", R"({"decision": {"headline": {"kind": "paused", "until": 1800003600}}, "pausedUntil": 1800003600})"},
    {"bar-reachable", R"({"decision": {"headline": {"kind": "reachable", "until": 1800007200}},
                          "reachableUntil": 1800007200})"},
    {"bar-off", R"({"decision": {"headline": {"kind": "switchedOff"}}, "enabled": false})"},
    {"bar-mode", R"({"mode": "agentOpen", "onBattery": true, "batteryPercent": 80})"},
};

json::Json merged(json::Json into, const json::Json& changes) {
    for (const auto& [key, value] : changes.items()) {
        if (value.is_object() && into.contains(key) && into[key].is_object())
            into[key] = merged(into[key], value);
        else
            into[key] = value;
    }
    return into;
}

} // namespace

std::expected<std::vector<PanelScene::Scene>, std::string> PanelScene::scenes(const std::filesystem::path& fixtures) {
    std::vector<Scene> out;
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fixtures, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".json") || name.ends_with(".state.json")) continue; // a golden state
        files.push_back(entry.path());
    }
    if (error) return std::unexpected("cannot list " + fixtures.string() + ": " + error.message());
    std::ranges::sort(files);
    for (const auto& file : files) {
        auto input = testing::readPanelFixture(file);
        if (!input) return std::unexpected(input.error());
        out.push_back({file.stem().string(), std::move(*input)});
    }
    const auto baseJson = json::parse(base);
    for (const Made& scene : made) {
        const auto changes = json::parse(scene.changes);
        if (!baseJson || !changes) return std::unexpected(std::string("the made scene ") + scene.name + " is not JSON");
        auto input = testing::panelInputFromJson(merged(*baseJson, *changes));
        if (!input) return std::unexpected(std::string(scene.name) + ": " + input.error());
        out.push_back({scene.name, std::move(*input)});
    }
    return out;
}

QImage PanelScene::shot(const PanelInput& input, double ratio, Rendering::Scheme scheme) {
    FakeClocks clocks(now, /*awake=*/1000.0);
    ManualLoop loop(clocks);
    FrameTicker ticker(clocks);
    PanelView view(PanelView::Parts{.snapshot = PanelSnapshot::of(input),
                                    .enabled = Binding<bool>::local(input.enabled),
                                    .mode = Binding<AwakeMode>::local(input.mode),
                                    .startsExpanded = false,
                                    .startsToggled = {},
                                    .perform = [](const PanelAction&) {},
                                    .openPreferences = [] {},
                                    .quit = [] {}},
                   PanelContext::Services{.main = loop, .clocks = clocks, .ticker = ticker});
    view.context().setPanelFrozenTime(clocks.awakeNow());
    const QPalette palette = PanelView::tinted(Rendering::palette(scheme));
    view.setPalette(palette);
    view.ensurePolished();
    QImage image(static_cast<int>(view.width() * ratio), static_cast<int>(view.height() * ratio),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(palette.color(QPalette::Window));
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

std::string PanelScene::fileName(const std::string& name, double ratio, Rendering::Scheme scheme) {
    return name + (ratio == 1.0 ? "@1x" : "@2x") + (scheme == Rendering::Scheme::light ? "-light" : "-dark") + ".png";
}

} // namespace velkaro
