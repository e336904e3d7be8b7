/*
 * Turns panel snapshots into still pictures. The scene list is gathered in three passes: fixture
 * files, then small JSON changes merged over a common base, then copies of scenes already gathered
 * with the folded agents expanded or a menu open. Drawing a scene builds a PanelView over fake
 * clocks, renders it into an image at the wanted pixel ratio, and paints an open menu on top
 * afterwards, because the menu is placed from the laid-out view. The ring sheet follows the same
 * steps with a widget of its own, which sets ring views over painted agent tiles.
 */
#include "PanelScene.hpp"

#include "PanelFixture.hpp"
#include "Platform/ManualLoop.hpp"
#include "UI/Ink.hpp"
#include "UI/Panel/AgentList.hpp"
#include "UI/Panel/AgentLogoView.hpp"
#include "UI/Panel/BottomBar.hpp"
#include "UI/Panel/FrameTicker.hpp"
#include "UI/Panel/PanelView.hpp"
#include "UI/Panel/StateRing.hpp"
#include "UI/PanelFonts.hpp"

#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <cstdio>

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

// Dates here are offsets from PanelScene::now, 1800000000: bar-paused ends at 1800003600, one hour
// later, bar-reachable two hours later, and the sleep note lies one hour back. They have to move
// along if that date changes. The battery levels are chosen around the 20 percent floor: 64 is far
// above it, 27 seven points above, 19 one point below. Variants look scenes up by these names, so
// renaming bar-mode or battery-normal breaks menu-mode or menu-pause.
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

// Scenes made of a fixture with options of their own.
struct Variant {
    const char* name;
    // Name of a scene gathered earlier, which may be a fixture file's stem or a made scene such as
    // "bar-mode".
    const char* fixture;
    bool startsExpanded;
    const char* ruleMenuOf; // nullptr: none
    std::optional<PanelScene::BarMenu> barMenu;
};

const Variant variants[] = {
    {"more-idle-expanded", "more-idle", /*startsExpanded=*/true, nullptr, std::nullopt},
    {"rule-menu", "three-working", /*startsExpanded=*/false, "claude", std::nullopt},
    {"menu-mode", "bar-mode", /*startsExpanded=*/false, nullptr, PanelScene::BarMenu::mode},
    {"menu-settings", "three-working", /*startsExpanded=*/false, nullptr, PanelScene::BarMenu::settings},
    {"menu-pause", "battery-normal", /*startsExpanded=*/false, nullptr, PanelScene::BarMenu::pause},
};

// Merges by key at every depth where both sides hold an object; anything else, arrays and null
// included, replaces the old value whole. So {"decision": {"headline": …}} changes the headline
// but leaves the base's "hold" and "perAgent" in place, while a changed "perAgent" would have to
// list all its agents again. Both parameters stay untouched for the caller, since `into` is a
// copy.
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

// The passes must run in this order, because a variant is looked up among the scenes already in
// `out`. The first failure ends the whole call, so a caller gets either the complete list or an
// error, not a partial one.
std::expected<std::vector<PanelScene::Scene>, std::string> PanelScene::scenes(const std::filesystem::path& fixtures) {
    std::vector<Scene> out;
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fixtures, error)) {
        const std::string name = entry.path().filename().string();
        // "three-working.state.json" also ends in ".json", so the second test is what keeps golden
        // states from being read as inputs.
        if (!name.ends_with(".json") || name.ends_with(".state.json")) continue; // a golden state
        files.push_back(entry.path());
    }
    // If the folder cannot be opened, the iterator starts at its end and the loop runs zero times;
    // without this check that would look like a folder with no fixtures.
    if (error) return std::unexpected("cannot list " + fixtures.string() + ": " + error.message());
    // Directory iteration has no defined order; sorting gives the same scene order on each run.
    std::ranges::sort(files);
    for (const auto& file : files) {
        auto input = testing::readPanelFixture(file);
        if (!input) return std::unexpected(input.error());
        // The stem is the scene's name: "more-idle.json" becomes "more-idle", which the variants
        // refer to and the picture files are named after.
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
    for (const Variant& variant : variants) {
        // Finds the first scene of that name. The iterator is good only until the push_back at the
        // end of this pass, which may move the vector's storage, so all that is needed from it is
        // copied before.
        const auto source = std::ranges::find(out, std::string(variant.fixture), &Scene::name);
        if (source == out.end()) return std::unexpected(std::string("no fixture ") + variant.fixture + " for " + variant.name);
        // Only the input is taken over, as a copy, since the source stays in the list as a scene
        // of its own. Expansion and menus come from the variant alone.
        Scene scene{.name = variant.name, .input = source->input, .startsExpanded = variant.startsExpanded, .ruleMenuOf = {},
                    .barMenu = variant.barMenu};
        // The test comes first because a std::string must not be made from a null pointer.
        if (variant.ruleMenuOf) {
            scene.ruleMenuOf = variant.ruleMenuOf;
            scene.input.settings.agentRules[variant.ruleMenuOf] = AgentRule::alwaysWorkingWhileOpen; // a checked item
        }
        out.push_back(std::move(scene));
    }
    return out;
}

QImage PanelScene::shot(const PanelInput& input, double ratio, Rendering::Scheme scheme) {
    // The remaining fields keep their defaults: nothing expanded, no menu open. The name can stay
    // empty because drawing does not read it.
    return shot(Scene{.name = {}, .input = input}, ratio, scheme);
}

namespace {

// Draws the rule menu of `agentID` open under its header, as a click with the secondary
// button there shows it.
void drawRuleMenu(QPainter& painter, PanelView& view, const std::string& agentID, const QPalette& palette) {
    // Either step can come up empty: the state view may show something other than an AgentList, or
    // the list may have no group for this agent. Then the reason goes to stderr and the picture is
    // kept without a menu.
    auto* list = dynamic_cast<AgentList*>(view.stateView().list());
    AgentGroupView* group = list ? list->group(agentID) : nullptr;
    if (!group) {
        std::fprintf(stderr, "panel-shot: no group %s for its rule menu\n", agentID.c_str());
        return;
    }
    const PanelGroup& shown = group->group();
    QMenu menu;
    menu.setPalette(palette);
    // `perform` can be empty because the menu is only rendered here and its items are never
    // triggered.
    AgentRuleMenu{.agentID = agentID, .rule = shown.rule, .goTo = shown.header.goTo, .perform = {}}.fill(menu);
    menu.ensurePolished();
    // The menu is never shown, so it has to be sized by hand before its width and height are used
    // for placing it.
    menu.adjustSize();
    // A group without a go-to header is anchored at its toggle button instead, which must then
    // exist.
    const QWidget& header = group->goToHeader() ? static_cast<QWidget&>(*group->goToHeader()) : *group->toggleButton();
    // Starts 48 units in and 10 above the header's lower edge, then moves left or up to keep 4
    // units free at the panel's right and bottom. In a panel 320 wide, a menu 200 wide starts at
    // 116 at most.
    QPoint at = header.mapTo(&view, QPoint(48, header.height() - 10));
    at.setX(std::min(at.x(), view.width() - menu.width() - 4));
    at.setY(std::min(at.y(), view.height() - menu.height() - 4));
    menu.render(&painter, at);
}

// The bar's `which` menu, laid out as it opens from its button: above it (the bar is the
// panel's last row), its start under the button's start as far as the panel allows.
BarMenuButton& barButton(PanelView& view, PanelScene::BarMenu which) {
    // Only picks the button; barMenuPlace does the layout. The pause case leaves the switch for
    // the final return, so each path returns a button.
    BottomBar& bar = view.bottomBar();
    switch (which) {
    case PanelScene::BarMenu::mode:
        return bar.modeMenu();
    case PanelScene::BarMenu::settings:
        return bar.settingsMenu();
    case PanelScene::BarMenu::pause:
        break;
    }
    return bar.pauseMenu();
}

// Sizes the button's own menu, not a copy, so the later rendering draws it with the palette and
// size set here. The rectangle is in the view's coordinates.
QRect barMenuPlace(PanelView& view, PanelScene::BarMenu which, const QPalette& palette) {
    BarMenuButton& button = barButton(view, which);
    QMenu& menu = button.menu();
    menu.setPalette(palette);
    menu.ensurePolished();
    menu.adjustSize();
    const QPoint start = button.mapTo(&view, QPoint(0, 0));
    // With a panel 320 wide, a menu 200 wide whose button starts at 250 is moved back to 120. One
    // 360 wide gives -40, which becomes 0, and then sticks out on the right by 40.
    const int x = std::max(0, std::min(start.x(), view.width() - menu.width()));
    return {QPoint(x, std::max(0, start.y() - menu.height())), menu.size()};
}

} // namespace

QImage PanelScene::shot(const Scene& scene, double ratio, Rendering::Scheme scheme) {
    const PanelInput& input = scene.input;
    // Clocks, loop and ticker are declared before the view that is given them, so they are
    // destroyed after it.
    FakeClocks clocks(now, /*awake=*/1000.0);
    ManualLoop loop(clocks);
    FrameTicker ticker(clocks);
    PanelView view(PanelView::Parts{.snapshot = PanelSnapshot::of(input),
                                    .enabled = Binding<bool>::local(input.enabled),
                                    .mode = Binding<AwakeMode>::local(input.mode),
                                    .startsExpanded = scene.startsExpanded,
                                    .startsToggled = {},
                                    .perform = [](const PanelAction&) {},
                                    .openPreferences = [] {},
                                    .quit = [] {}},
                   PanelContext::Services{.main = loop, .clocks = clocks, .ticker = ticker});
    // Freezes the panel at the awake time of the same clocks it was built with.
    view.context().setPanelFrozenTime(clocks.awakeNow());
    const QPalette palette = PanelView::tinted(Rendering::palette(scheme));
    view.setPalette(palette);
    view.ensurePolished();
    // The view keeps its logical size and only the image grows: 320 units become 640 pixels at
    // ratio 2. With the device-pixel ratio set before painting, the drawing code can go on using
    // logical coordinates.
    QImage image(static_cast<int>(view.width() * ratio), static_cast<int>(view.height() * ratio),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // DrawChildren alone leaves out the widget's window background, so the image has to be filled
    // first.
    image.fill(palette.color(QPalette::Window));
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    if (scene.ruleMenuOf) {
        QPainter painter(&image);
        drawRuleMenu(painter, view, *scene.ruleMenuOf, palette);
    }
    if (scene.barMenu) {
        // Placed once the bar is laid out, which the first rendering does; a menu wider
        // than the panel widens the picture.
        const QRect place = barMenuPlace(view, *scene.barMenu, palette);
        // QRect::right() is the last column inside, hence the + 1: a menu at 0 and 360 wide gives
        // 360 units, 720 pixels at ratio 2. A menu that fits leaves the width as it was.
        QImage wider(static_cast<int>(std::max(view.width(), place.right() + 1) * ratio), image.height(),
                     QImage::Format_ARGB32_Premultiplied);
        wider.setDevicePixelRatio(ratio);
        wider.fill(palette.color(QPalette::Window));
        QPainter painter(&wider);
        painter.drawImage(QPointF(0, 0), image);
        barButton(view, *scene.barMenu).menu().render(&painter, place.topLeft());
        // The painter must let go of `wider` before the image is moved away.
        painter.end();
        image = std::move(wider);
    }
    return image;
}

namespace {

// The ring sheet's rows: a label, an agent's tile and the ring's state.
struct RingRow {
    const char* label;
    const char* agentID;
    PanelRow::State state;
};
constexpr RingRow ringRows[] = {
    {"Working", "claude", PanelRow::State::working},
    {"Waiting", "gemini", PanelRow::State::waiting},
};
constexpr int ringCell = 48;     // each frozen time's column
constexpr int ringLabels = 72;   // the row labels' column
constexpr int ringPadding = 12;
constexpr int ringCaption = 16;  // the times above the columns

// A sheet that draws the labels and the tiles; its ring views lie over the tiles.
class RingSheet final : public QWidget {
  public:
    explicit RingSheet(FrameTicker& ticker) {
        const int columns = static_cast<int>(std::size(PanelScene::ringTimes));
        // With eight times and two rows this is 24 + 72 + 8 × 48 = 480 wide and 24 + 16 + 2 × 48 =
        // 136 high. A new time or row enlarges the sheet by one cell.
        setFixedSize(2 * ringPadding + ringLabels + columns * ringCell,
                     2 * ringPadding + ringCaption + static_cast<int>(std::size(ringRows)) * ringCell);
        for (std::size_t row = 0; row < std::size(ringRows); ++row)
            for (int column = 0; column < columns; ++column) {
                // The sheet is the parent and deletes the ring.
                auto* ring = new RingView(this, ticker);
                ring->setGeometry(tile(static_cast<int>(row), column));
                ring->show(ringRows[row].state, /*moves=*/false, PanelScene::ringTimes[column]);
            }
    }

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QFont caption = PanelFonts::font(PanelFonts::Style::caption);
        const QFont body = PanelFonts::font(PanelFonts::Style::body);
        painter.setPen(Ink::secondary(palette()));
        painter.setFont(caption);
        for (std::size_t column = 0; column < std::size(PanelScene::ringTimes); ++column) {
            const QRect cell(ringPadding + ringLabels + static_cast<int>(column) * ringCell, ringPadding, ringCell, ringCaption);
            painter.drawText(cell, Qt::AlignCenter, QString::number(PanelScene::ringTimes[column], 'f', 2) + QStringLiteral(" s"));
        }
        for (std::size_t row = 0; row < std::size(ringRows); ++row) {
            painter.setPen(palette().color(QPalette::WindowText));
            painter.setFont(body);
            const QRect label(ringPadding, ringPadding + ringCaption + static_cast<int>(row) * ringCell, ringLabels, ringCell);
            painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft, QString::fromUtf8(ringRows[row].label));
            for (std::size_t column = 0; column < std::size(PanelScene::ringTimes); ++column) {
                // Half the difference of the two sides centres the smaller agent tile within its
                // ring.
                const double inset = (StateRing::side - AgentLogoView::side) / 2;
                AgentLogoView::paint(painter, QPointF(tile(static_cast<int>(row), static_cast<int>(column)).topLeft()) + QPointF(inset, inset),
                                     ringRows[row].agentID, palette());
            }
        }
    }

  private:
    // Used both for placing the ring views and for painting the tiles, which keeps them aligned.
    // Row 1, column 2 has its cell at 12 + 72 + 96 = 180 across and 12 + 16 + 48 = 76 down; the
    // offset then centres the ring in the cell.
    static QRect tile(int row, int column) {
        const int offset = (ringCell - StateRing::side) / 2;
        return {ringPadding + ringLabels + column * ringCell + offset, ringPadding + ringCaption + row * ringCell + offset,
                StateRing::side, StateRing::side};
    }
};

} // namespace

QImage PanelScene::ringSheet(double ratio, Rendering::Scheme scheme) {
    FakeClocks clocks(now, /*awake=*/1000.0);
    FrameTicker ticker(clocks);
    RingSheet sheet(ticker);
    // The palette is set before rendering because paintEvent takes its text colours from it.
    const QPalette palette = PanelView::tinted(Rendering::palette(scheme));
    sheet.setPalette(palette);
    sheet.ensurePolished();
    QImage image(static_cast<int>(sheet.width() * ratio), static_cast<int>(sheet.height() * ratio), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(palette.color(QPalette::Window));
    sheet.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

std::string PanelScene::fileName(const std::string& name, double ratio, Rendering::Scheme scheme) {
    // Only a ratio of exactly 1.0 is named "@1x" and any other "@2x", so names stay distinct for
    // the ratios 1 and 2 only.
    return name + (ratio == 1.0 ? "@1x" : "@2x") + (scheme == Rendering::Scheme::light ? "-light" : "-dark") + ".png";
}

} // namespace velkaro
