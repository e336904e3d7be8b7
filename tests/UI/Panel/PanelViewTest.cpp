// The panel view: its geometry, the hero, the keyed animations, the clock's evaluations
// and what the agent list starts with.
#include "UI/Panel/AgentList.hpp"
#include "UI/Panel/AttentionLine.hpp"
#include "UI/Panel/BatteryLine.hpp"
#include "UI/Panel/AgentGroupView.hpp"
#include "UI/Panel/BottomBar.hpp"
#include "UI/Panel/FocusMark.hpp"
#include "UI/Panel/HeroView.hpp"
#include "UI/Panel/PanelClock.hpp"
#include "UI/Panel/PanelMetrics.hpp"
#include "UI/Panel/Model/MenuModel.hpp"
#include "UI/Panel/PanelView.hpp"
#include "UI/Panel/Robot/RobotHero.hpp"
#include "UI/ReduceMotion.hpp"
#include "UI/Rendering.hpp"

#include "PanelFixture.hpp"
#include "PanelScene.hpp"
#include "PanelTestKit.hpp"
#include "Support/HangGuard.hpp"
#include "Support/ImageCompare.hpp"
#include "Support/QtApplication.hpp"

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace velkaro {
namespace {

using testing::PanelRig;

// A widget's rectangle in the panel's coordinates.
QRect inPanel(const QWidget& widget, const QWidget& panel) { return QRect(widget.mapTo(&panel, QPoint(0, 0)), widget.size()); }

PanelAttention sleepNote() {
    return {PanelAttention::Kind::sleptAnyway, "Your computer slept at 7:00 AM: agent zumbrel was paused", {PanelAction::dismissSleepNote()}};
}

PanelAttention attention() {
    return {PanelAttention::Kind::helperLost, "agent zumbrel has to set up its helper again", {PanelAction::setUpLidClosed()}};
}

PanelState fullState() {
    PanelState state;
    state.title = "Your computer stays awake";
    state.subtitle = "Claude Code is working";
    state.battery = PanelBattery{.percent = 27, .floor = 20, .level = PanelBattery::Level::nearFloor};
    state.sleepNote = sleepNote();
    state.attention = attention();
    return state;
}

class PanelViewTest : public ::testing::Test {
  protected:
    // Long enough for a state change to have landed.
    const double settled = PanelMetrics::stateChange().settlingDuration() + 0.01;
    bool application = (testing::ensureApplication(), true);
    PanelRig rig;
};

TEST_F(PanelViewTest, LaysOutTheNumbersOfThePanel) {
    auto panel = testing::makePanel(rig, testing::fixedSnapshot(fullState(), PanelBar{.pausedLabel = "Paused until 14:05"}));
    PanelStateView& view = panel->stateView();
    const QRect hero = inPanel(view.hero(), *panel);
    const QRect battery = inPanel(view.batteryLine(), *panel);
    const QRect note = inPanel(view.sleepNoteLine(), *panel);
    const QRect alert = inPanel(view.attentionLine(), *panel);
    const QRect head = inPanel(view.head(), *panel);
    const QRect list = inPanel(*view.list(), *panel);
    const QRect bar = inPanel(panel->bottomBar(), *panel);
    const QRect settings = inPanel(panel->bottomBar().settingsMenu(), *panel);
    const QRect timed = inPanel(panel->bottomBar().timedLabel(), *panel);
    const PanelSwitch& panelSwitch = panel->bottomBar().panelSwitch();
    const QRect toggle = inPanel(panelSwitch, *panel);
    const QRect track = panelSwitch.track().toRect().translated(toggle.topLeft()); // inside its focus ring's room
    auto& robot = dynamic_cast<RobotHero&>(view.hero().mascot());
    const int side = static_cast<int>(robot.figure().side());
    const QRect mascot(inPanel(robot, *panel).topLeft(), QSize(side, side)); // its badge may reach past it
    const QRect text = inPanel(view.hero().text(), *panel);
    struct Row {
        const char* number;
        int measured;
        int expected;
    };
    const Row rows[] = {
        {"panel width", panel->width(), 320},
        {"head padding left", hero.left() - head.left(), 16},
        {"head padding right", head.right() - hero.right(), 16},
        {"head padding top", hero.top() - head.top(), 12},
        {"head padding bottom", head.bottom() - alert.bottom(), 16},
        {"hero to battery line", battery.top() - hero.bottom() - 1, 4},
        {"battery line to sleep note", note.top() - battery.bottom() - 1, 12},
        {"sleep note to attention", alert.top() - note.bottom() - 1, 12},
        {"attention to list, across a divider", list.top() - head.bottom() - 1, 1},
        {"lines as wide as the head", alert.width(), 288},
        {"battery line centred, to a pixel", std::abs((battery.left() - head.left()) - (head.right() - battery.right())) / 2, 0},
        {"mascot side", side, HeroMascot::side},
        {"mascot centred", mascot.left() + mascot.width() / 2, 160},
        {"text below the mascot", text.top() - mascot.bottom() - 1, 8},
        {"bar below the list, across a divider", bar.top() - list.bottom() - 1, 1},
        {"bar padding left", timed.left() - bar.left(), 16},
        {"bar padding right", bar.right() - track.right(), 16},
        {"bar padding top", toggle.top() - bar.top(), 8},
        {"bar padding bottom", bar.bottom() - toggle.bottom(), 8},
        {"settings menu at least 28 high", std::min(settings.height(), 28), 28},
        {"settings menu at least 28 wide", std::min(settings.width(), 28), 28},
        {"switch at least 28 high", std::min(toggle.height(), 28), 28},
        {"panel height: its parts", panel->height(), bar.bottom() + 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.number);
        EXPECT_EQ(row.measured, row.expected);
    }
}

TEST_F(PanelViewTest, EveryPictureIs320Wide) {
    const auto scenes = PanelScene::scenes(VELKARO_PANEL_FIXTURES);
    ASSERT_TRUE(scenes) << scenes.error();
    for (const auto& scene : *scenes) {
        SCOPED_TRACE(scene.name);
        auto panel = testing::makePanel(rig, PanelSnapshot::of(scene.input));
        EXPECT_EQ(panel->width(), PanelView::panelWidth);
        EXPECT_EQ(panel->height(), panel->sizeHint().height());
        PanelStateView& view = panel->stateView();
        // Whatever shows of the head stands in this order, above the list.
        int top = 0;
        for (const QWidget* part : {static_cast<QWidget*>(&view.hero()), static_cast<QWidget*>(&view.sleepNoteLine()),
                                    static_cast<QWidget*>(&view.attentionLine()), static_cast<QWidget*>(view.list())}) {
            if (part->isHidden()) continue;
            const QRect at = inPanel(*part, *panel);
            EXPECT_GE(at.top(), top);
            top = at.bottom();
        }
    }
}

TEST_F(PanelViewTest, TheHeroCutsEachTextAtTwoLinesAndIsReadAsOneHeading) {
    PanelState state;
    state.title = "Your computer stays awake because many agents are working on many things all over the place at once";
    state.subtitle = "Short";
    auto panel = testing::makePanel(rig, testing::fixedSnapshot(state));
    const HeroText& text = panel->stateView().hero().text();
    const TextLines title = text.titleLines(text.width());
    EXPECT_EQ(title.lineCount(), HeroText::maxLines);
    EXPECT_TRUE(title.isElided());
    EXPECT_TRUE(title.lines().back().endsWith(QChar(0x2026)));
    // The block takes the height its lines need.
    EXPECT_EQ(text.height(), title.height() + HeroText::lineSpacing + text.subtitleLines(text.width()).height());

    auto* spoken = QAccessible::queryAccessibleInterface(const_cast<HeroText*>(&text));
    EXPECT_EQ(spoken->role(), QAccessible::Heading);
    EXPECT_EQ(spoken->text(QAccessible::Name).toStdString(), state.title + ", Short");
    EXPECT_EQ(spoken->childCount(), 0);
}

TEST_F(PanelViewTest, ABatteryLineArrivesWithTheSpringOrAtOnceWhileMotionIsReduced) {
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "motion reduced" : "motion");
        ReduceMotion::set(reduced);
        PanelState state = fullState();
        state.battery.reset();
        state.sleepNote.reset();
        state.attention.reset();
        PanelState withBattery = state;
        withBattery.battery = fullState().battery;
        bool battery = false;
        auto panel = testing::makePanel(rig, {.state = [&](Date) { return battery ? withBattery : state; }, .bar = {}});
        PanelStateView& view = panel->stateView();
        const double alone = view.head().currentHeight();
        EXPECT_TRUE(view.batteryLine().isHidden()) << "the hero stands alone";

        battery = true;
        panel->clock().evaluate(); // as the next tick would
        const double grown = view.head().naturalHeight();
        EXPECT_GT(grown, alone);
        const auto* fade = dynamic_cast<QGraphicsOpacityEffect*>(view.batteryLine().graphicsEffect());
        if (reduced) {
            EXPECT_EQ(view.head().currentHeight(), grown);
            EXPECT_EQ(fade, nullptr);
        } else {
            EXPECT_LT(view.head().currentHeight(), grown);
            ASSERT_NE(fade, nullptr);
            EXPECT_LT(fade->opacity(), 1.0);
            rig.advance(settled);
            EXPECT_EQ(view.head().currentHeight(), grown);
            EXPECT_EQ(view.batteryLine().graphicsEffect(), nullptr) << "fully shown";
        }
        EXPECT_EQ(panel->height(), panel->sizeHint().height());
    }
    ReduceMotion::set(false);
}

TEST_F(PanelViewTest, OnlyAChangeOfAKeyMoves) {
    PanelState state = fullState();
    PanelState next = state;
    auto panel = testing::makePanel(rig, {.state = [&](Date) { return next; }, .bar = {}});
    PanelStateView& view = panel->stateView();
    struct Case {
        const char* name;
        std::function<void(PanelState&)> change;
        bool moves;
    };
    const Case cases[] = {
        {"a longer subtitle", [](PanelState& s) { s.subtitle = "Claude Code is working, and working, and working on and on"; }, false},
        {"another battery charge", [](PanelState& s) { s.battery->percent = 26; }, false},
        {"no more sleep note", [](PanelState& s) { s.sleepNote.reset(); }, true},
        {"another attention", [](PanelState& s) { s.attention->text = "Something else"; }, true},
        {"another group", [](PanelState& s) { s.groups.push_back(PanelGroup{.header = {.id = "a", .agentID = "codex"}}); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(next);
        const double before = view.currentHeight();
        panel->clock().evaluate(); // as the next tick would
        EXPECT_EQ(view.lastStateMoved(), c.moves);
        if (!c.moves) {
            EXPECT_EQ(view.currentHeight(), view.naturalHeight()) << "landed at once";
        } else if (view.naturalHeight() != before) {
            EXPECT_EQ(view.currentHeight(), before) << "on its way";
        }
        rig.advance(settled);
        EXPECT_EQ(view.currentHeight(), view.naturalHeight());
    }
}

TEST_F(PanelViewTest, TheClockRendersTheStateOnceASecondAndNeverTheBar) {
    PanelBar bar{.reachableActions = {PanelAction::stayReachable(ReachableChoice::oneHour)}};
    int evaluations = 0;
    auto panel = testing::makePanel(rig, {.state =
                                              [&](Date now) {
                                                  ++evaluations;
                                                  PanelState state;
                                                  state.subtitle = "Working for " + std::to_string(static_cast<long>(now) % 1000);
                                                  return state;
                                              },
                                          .bar = bar});
    const int builds = panel->bottomBar().builds();
    const QString before = panel->stateView().hero().text().subtitle();
    rig.loop.advance(3);
    EXPECT_EQ(evaluations, 4);
    EXPECT_NE(panel->stateView().hero().text().subtitle(), before) << "texts move on without a new snapshot";
    EXPECT_EQ(panel->bottomBar().builds(), builds);

    // A new snapshot is evaluated at once; its bar is built only when it differs.
    panel->setSnapshot({.state = [](Date) { return PanelState{}; }, .bar = bar});
    EXPECT_EQ(panel->bottomBar().builds(), builds);
    panel->setSnapshot({.state = [](Date) { return PanelState{}; }, .bar = PanelBar{.enabled = false}});
    EXPECT_EQ(panel->bottomBar().builds(), builds + 1);
    EXPECT_EQ(panel->stateView().hero().text().subtitle(), "");

    // Closed, the panel is evaluated no more.
    panel->context().setPanelIsOpen(false);
    const int renders = panel->stateView().renders();
    rig.loop.advance(5);
    EXPECT_EQ(panel->stateView().renders(), renders);
}

// Tab goes through the panel's controls: each one it reaches shows the focus mark and draws
// differently for it; the same control focused by the window's activation (the window gives
// its activation to another while the mark shows and gets it back) or a click does not.
TEST_F(PanelViewTest, EveryControlTabReachesShowsTheFocusMarkOnlyForTheKeyboard) {
    auto input = testing::readPanelFixture(testing::panelFixtures() / "session-lines.json");
    ASSERT_TRUE(input);
    PanelState state = MenuModel::state(*input, rig.clocks.wallNow());
    state.sleepNote = sleepNote();
    state.attention = attention();
    auto panel = testing::makePanel(rig, testing::fixedSnapshot(state, MenuModel::bar(*input)));
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get(), testing::hangGuardMilliseconds));
    QWidget elsewhere; // takes the activation from the panel, which then gets it back
    elsewhere.show();
    std::set<std::string> reached;
    for (int press = 0; press < 30; ++press) {
        QWidget* from = QApplication::focusWidget() ? QApplication::focusWidget() : panel.get();
        testing::pressKey(*from, Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        const std::string name = focus->objectName().isEmpty() ? focus->metaObject()->className() : focus->objectName().toStdString();
        SCOPED_TRACE(name);
        EXPECT_TRUE(FocusMark::shows(*focus)) << "Tab gave it the focus";
        const QImage marked = focus->grab().toImage();
        elsewhere.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere, testing::hangGuardMilliseconds));
        panel->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get(), testing::hangGuardMilliseconds));
        ASSERT_EQ(QApplication::focusWidget(), focus) << "the activation gives the focus back";
        EXPECT_FALSE(FocusMark::shows(*focus)) << "the window's activation gave it the focus";
        focus->clearFocus();
        focus->setFocus(Qt::MouseFocusReason);
        EXPECT_FALSE(FocusMark::shows(*focus)) << "a click gave it the focus";
        EXPECT_NE(focus->grab().toImage(), marked) << "the mark is drawn";
        focus->clearFocus();
        focus->setFocus(Qt::TabFocusReason);
        reached.insert(dynamic_cast<GroupHeaderButton*>(focus) ? "group header"
                       : dynamic_cast<GoToRow*>(focus)     ? "go-to row"
                                                           : name);
    }
    for (const char* control : {"switch", "settings-menu", "pause-menu", "mode-menu", "group header", "go-to row",
                                "Set up\u2026", "Dismiss"})
        EXPECT_TRUE(reached.contains(control)) << control;
}

// Whether `widget` shows whole inside each of its ancestors up to `top`: nothing clips it.
bool shownWhole(const QWidget& widget, const QWidget& top) {
    const QRect whole(widget.mapTo(&top, QPoint(0, 0)), widget.size());
    for (const QWidget* at = widget.parentWidget(); at && at != &top; at = at->parentWidget())
        if (!QRect(at->mapTo(&top, QPoint(0, 0)), at->size()).contains(whole)) return false;
    return true;
}

// Tab goes through the panel from top to bottom (the attention line, every row of the list
// that acts on a click: group headers, the open groups' session lines and the rows that lead
// to a terminal, then the bottom bar from left to right) and round again, Shift+Tab the
// other way; each stop it reaches shows whole, the list scrolled to it. The list of 14
// agents scrolls; rows that lead nowhere, the closed groups' lines and the folded idle
// groups are no stops.
TEST_F(PanelViewTest, TabGoesFromTopToBottomAndScrollsToTheRowItReaches) {
    auto input = testing::readPanelFixture(testing::panelFixtures() / "fourteen-agents.json");
    ASSERT_TRUE(input);
    auto panel = testing::makePanel(rig, PanelSnapshot::of(*input));
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get(), testing::hangGuardMilliseconds));
    rig.advance(settled);
    auto* list = dynamic_cast<AgentList*>(panel->stateView().list());
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->scrolls());
    QScrollBar& scrolled = *list->scroller().verticalScrollBar();
    const auto name = [](const QWidget& stop) {
        return (stop.objectName().isEmpty() ? stop.accessibleName() : stop.objectName()).toStdString();
    };
    // Presses `key` once for each name and notes where the focus lands; each stop shows whole.
    const auto press = [&](Qt::Key key, std::size_t times) {
        std::vector<std::string> reached;
        for (std::size_t n = 0; n < times; ++n) {
            testing::pressKey(QApplication::focusWidget() ? *QApplication::focusWidget() : *panel, key);
            const QWidget* focus = QApplication::focusWidget();
            if (!focus) return reached;
            reached.push_back(name(*focus));
            SCOPED_TRACE(reached.back());
            EXPECT_TRUE(FocusMark::shows(*focus));
            EXPECT_TRUE(shownWhole(*focus, *panel)) << "scrolled into sight";
        }
        return reached;
    };
    const std::vector<std::string> down{
        "Set up\u2026",
        "Dismiss",
        "Claude Code, 2 working, 1 waiting for you",
        "docs, asked you a moment ago", // the open group's session lines
        "api, working for 12 minutes",
        "web, working for 5 minutes",
        "Codex, 2 working",
        "Refactor the payment service retry logic, running 2 commands for 1 hour 10 minutes",
        "Write the migration guide for the new API, working for 10 minutes",
        "Amp, working for 20 minutes", // rows of one session that lead to a terminal
        "opencode, working for 15 minutes",
        "2 more idle agents",
        "mode-menu",
        "settings-menu",
        "pause-menu",
        "switch",
        "Set up\u2026", // round again
    };
    scrolled.setValue(scrolled.maximum()); // the user scrolled the list to its end
    EXPECT_EQ(press(Qt::Key_Tab, down.size()), down);

    const std::vector<std::string> up{"switch", "pause-menu", "settings-menu", "mode-menu", "2 more idle agents"};
    scrolled.setValue(0);
    EXPECT_EQ(press(Qt::Key_Backtab, up.size()), up);

    // Opened, the folded groups' rows follow the more-idle row; a closed group's session
    // lines are no stops.
    list->toggleExpanded();
    rig.advance(2);
    rig.advance(2);
    EXPECT_EQ(press(Qt::Key_Tab, 2), (std::vector<std::string>{"Gemini CLI, 2 idle sessions", "mode-menu"}));
}

// The panel of 14 agents, shown and settled, with the actions it performed.
class FourteenAgents : public PanelViewTest {
  protected:
    void SetUp() override {
        auto read = testing::readPanelFixture(testing::panelFixtures() / "fourteen-agents.json");
        ASSERT_TRUE(read);
        input = *read;
        panel = testing::makePanel(rig, PanelSnapshot::of(input), &performed);
        panel->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get(), testing::hangGuardMilliseconds));
        rig.advance(settled);
        list = dynamic_cast<AgentList*>(panel->stateView().list());
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(list->scrolls());
    }
    // The Tab stop of this spoken name or object name; null when none.
    QWidget* stop(const std::string& name) const {
        for (QWidget* stop : panel->tabStops())
            if ((stop->objectName().isEmpty() ? stop->accessibleName() : stop->objectName()).toStdString() == name)
                return stop;
        return nullptr;
    }
    // Whether `widget` shows whole in the list's view.
    bool inSight(const QWidget& widget) const {
        const QWidget& view = *list->scroller().viewport();
        return view.rect().contains(QRect(widget.mapTo(&view, QPoint(0, 0)), widget.size()));
    }
    // The motion of an opening, frame by frame until it has settled.
    void settle() {
        for (int frame = 0; frame < 120; ++frame) rig.advance(1.0 / 60);
    }

    PanelInput input;
    std::vector<PanelAction> performed;
    std::unique_ptr<PanelView> panel;
    AgentList* list = nullptr;
};

// Enter and Space act on each row that Tab reaches as a click does: a go-to row (a header
// or a session line) asks to bring its window to the front; a group header and the
// more-idle row open and close what they hold.
TEST_F(FourteenAgents, EnterAndSpaceActOnTheRowsAsAClick) {
    const auto goTo = [](std::int32_t pid, const char* app) {
        return std::vector<PanelAction>{PanelAction::goToAgent(ProcessIdentity{pid, 1799990000.0}, app)};
    };
    const auto claudeOpen = [&] { return list->group("claude")->isOpen(); };
    struct Case {
        const char* row;
        Qt::Key key;
        std::vector<PanelAction> performed;
        std::function<bool()> opened; // what it opens, and whether it is open after the key
        bool open;
    };
    const Case cases[] = {
        {"Amp, working for 20 minutes", Qt::Key_Return, goTo(6031, "Terminal"), nullptr, false},
        {"opencode, working for 15 minutes", Qt::Key_Space, goTo(6021, "Terminal"), nullptr, false},
        {"web, working for 5 minutes", Qt::Key_Enter, goTo(6002, "Terminal"), nullptr, false},
        {"docs, asked you a moment ago", Qt::Key_Space, goTo(6003, "Terminal"), nullptr, false},
        {"Claude Code, 2 working, 1 waiting for you", Qt::Key_Return, {}, claudeOpen, false},
        {"Claude Code, 2 working, 1 waiting for you", Qt::Key_Space, {}, claudeOpen, true},
        {"2 more idle agents", Qt::Key_Enter, {}, [&] { return list->isExpanded(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.row) + (c.key == Qt::Key_Space ? " Space" : " Enter"));
        QWidget* row = stop(c.row);
        ASSERT_NE(row, nullptr);
        row->setFocus(Qt::TabFocusReason);
        performed.clear();
        testing::pressKey(*row, c.key);
        EXPECT_EQ(performed, c.performed);
        if (c.opened) {
            EXPECT_EQ(c.opened(), c.open);
        }
        settle();
    }
}

// Opening the folded idle groups at the foot of the scrolled list, and then one of them,
// scrolls the list with the opening until the rows it reveals are in sight, the row that
// opened them too.
TEST_F(FourteenAgents, OpeningAFoldedBlockScrollsItsRowsIntoSight) {
    QScrollBar& scrolled = *list->scroller().verticalScrollBar();
    scrolled.setValue(scrolled.maximum()); // the user scrolled the list to its end
    ASSERT_TRUE(inSight(list->moreIdleRow()));
    testing::pressKey(list->moreIdleRow(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(inSight(list->foldedGroups()));
    EXPECT_TRUE(inSight(list->moreIdleRow()));

    AgentGroupView& gemini = *list->group("gemini");
    ASSERT_NE(gemini.toggleButton(), nullptr);
    gemini.toggleButton()->click();
    settle();
    EXPECT_TRUE(gemini.isOpen());
    EXPECT_TRUE(inSight(gemini)) << "the header and its session lines";

    scrolled.setValue(0); // what settled is the user's to scroll
    rig.advance(1);
    EXPECT_EQ(scrolled.value(), 0);
}

// Closed from the keyboard while its first (or last) stop had the focus and opened again,
// the panel gives that stop the focus back without the mark: Tab (or Shift+Tab) marks it
// where it stands and goes on from it, the mark on every stop it reaches.
TEST_F(FourteenAgents, TabMovesOnFromTheStopThatHadTheFocusWhenThePanelClosed) {
    const std::vector<QWidget*> stops = panel->tabStops();
    ASSERT_GE(stops.size(), 3U);
    const std::size_t last = stops.size() - 1;
    struct Case {
        const char* name;
        Qt::Key key;
        std::vector<QWidget*> reached; // the first where the focus stands when the panel closes
    };
    const Case cases[] = {
        {"Tab", Qt::Key_Tab, {stops[0], stops[1], stops[2]}},
        {"Shift+Tab", Qt::Key_Backtab, {stops[last], stops[last - 1], stops[last - 2]}},
    };
    QWidget elsewhere; // active while the panel is closed
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::pressKey(*panel, Qt::Key_Shift); // a key was the last input
        c.reached.front()->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(FocusMark::shows(*c.reached.front()));
        panel->hide(); // Escape
        elsewhere.show();
        elsewhere.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere, testing::hangGuardMilliseconds));
        panel->show();
        panel->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get(), testing::hangGuardMilliseconds));
        ASSERT_EQ(QApplication::focusWidget(), c.reached.front()) << "the opening gives it the focus back";
        ASSERT_FALSE(FocusMark::shows(*c.reached.front()));
        std::vector<QWidget*> reached;
        for (std::size_t press = 0; press < c.reached.size(); ++press) {
            testing::pressKey(*QApplication::focusWidget(), c.key);
            reached.push_back(QApplication::focusWidget());
            EXPECT_TRUE(FocusMark::shows(*reached.back())) << "press " << press + 1;
        }
        EXPECT_EQ(reached, c.reached);
    }
}

// Pausing from the keyboard hides the pause menu that had the focus; resuming hides the
// button that ended the pause: each hands the focus, marked, to the control that took its
// place in the bottom bar, whether the window is active then or, as on X11 for a moment
// after a menu closed, only again afterwards.
TEST_F(FourteenAgents, APauseOrAResumeFromTheKeyboardKeepsTheFocusInTheBar) {
    BottomBar& bar = panel->bottomBar();
    PanelInput paused = input;
    paused.pausedUntil = rig.clocks.wallNow() + 1800;
    paused.decision.headline = HoldHeadline::paused(*paused.pausedUntil);
    QWidget elsewhere;
    for (const bool inactive : {false, true}) {
        SCOPED_TRACE(inactive ? "the window inactive for a moment" : "the window active");
        // The pause menu's focus came back as the window's activation gives it, after the
        // key that chose the pause in its menu.
        bar.pauseMenu().setFocus(Qt::ActiveWindowFocusReason);
        testing::pressKey(bar.pauseMenu().menu(), Qt::Key_Return);
        const auto change = [&](const PanelInput& next) {
            if (inactive) {
                elsewhere.show();
                elsewhere.activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere, testing::hangGuardMilliseconds));
            }
            panel->setSnapshot(PanelSnapshot::of(next));
            if (inactive) {
                panel->activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get(), testing::hangGuardMilliseconds));
            }
        };
        change(paused);
        ASSERT_TRUE(bar.pauseMenu().isHidden());
        EXPECT_EQ(QApplication::focusWidget(), &bar.timedButton());
        EXPECT_TRUE(FocusMark::shows(bar.timedButton()));

        performed.clear();
        testing::pressKey(bar.timedButton(), Qt::Key_Space);
        EXPECT_EQ(performed, std::vector<PanelAction>{PanelAction::resume()});
        change(input);
        ASSERT_TRUE(bar.timedButton().isHidden());
        EXPECT_EQ(QApplication::focusWidget(), &bar.pauseMenu());
        EXPECT_TRUE(FocusMark::shows(bar.pauseMenu()));
    }
}

// The focus mark, found as the pixels that change when a control takes the keyboard's focus
// in the panel: in either palette its colour stands at least 3:1 from what it is drawn on,
// and none of it lies on or next to anything the control draws (a menu's text and chevron, a
// link's text, a logo's state ring in a header of 36 or 44, a symbol).
TEST_F(FourteenAgents, TheFocusMarkStandsOutAndClearOfWhatItSurrounds) {
    BottomBar& bar = panel->bottomBar();
    const std::pair<const char*, QWidget*> controls[] = {
        {"the mode menu", &bar.modeMenu()},
        {"the settings menu", &bar.settingsMenu()},
        {"the switch", &bar.panelSwitch()},
        {"a group header", stop("Claude Code, 2 working, 1 waiting for you")},
        {"a group header on one line", stop("Codex, 2 working")},
        {"a session line", stop("docs, asked you a moment ago")},
        {"the attention line's link", stop("Set up\u2026")},
    };
    const auto picture = [&](QWidget& control) {
        QCoreApplication::processEvents();
        return panel->grab(QRect(control.mapTo(panel.get(), QPoint(0, 0)), control.size())).toImage();
    };
    for (const Rendering::Scheme scheme : {Rendering::Scheme::light, Rendering::Scheme::dark}) {
        panel->setPalette(PanelView::tinted(Rendering::palette(scheme)));
        for (const auto& [name, control] : controls) {
            SCOPED_TRACE(std::string(name) + (scheme == Rendering::Scheme::dark ? ", dark" : ", light"));
            ASSERT_NE(control, nullptr);
            control->clearFocus();
            const QImage plain = picture(*control);
            testing::pressKey(*panel, Qt::Key_Shift); // a key was the last input
            control->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(FocusMark::shows(*control));
            const QImage marked = picture(*control);
            control->clearFocus();
            // What the control draws: every pixel not of its most common colour, its background.
            std::map<QRgb, int> counts;
            for (int y = 0; y < plain.height(); ++y)
                for (int x = 0; x < plain.width(); ++x)
                    ++counts[plain.pixel(x, y)];
            const QRgb background =
                std::ranges::max_element(counts, {}, &std::pair<const QRgb, int>::second)->first;
            std::map<QRgb, int> mark; // the mark's colours by how often they are drawn
            int onDrawn = 0;
            for (int y = 0; y < plain.height(); ++y)
                for (int x = 0; x < plain.width(); ++x) {
                    if (marked.pixel(x, y) == plain.pixel(x, y)) continue;
                    ++mark[marked.pixel(x, y)];
                    if (plain.pixel(x, y) != background) ++onDrawn;
                }
            ASSERT_FALSE(mark.empty()) << "no mark drawn";
            const QRgb ring = std::ranges::max_element(mark, {}, &std::pair<const QRgb, int>::second)->first;
            // The mark's solid pixels stand 1 clear of what the control draws, its smoothed
            // edge included.
            const auto drawn = [&](int x, int y) {
                return x >= 0 && y >= 0 && x < plain.width() && y < plain.height() && plain.pixel(x, y) != background;
            };
            for (int y = 0; y < plain.height(); ++y)
                for (int x = 0; x < plain.width(); ++x) {
                    if (marked.pixel(x, y) != ring || plain.pixel(x, y) == ring) continue;
                    bool near = false;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) near = near || drawn(x + dx, y + dy);
                    if (near) ++onDrawn;
                }
            EXPECT_GE(testing::contrastRatio(QColor(ring), QColor(background)), 3.0)
                << QColor(ring).name().toStdString() << " on " << QColor(background).name().toStdString();
            EXPECT_EQ(onDrawn, 0) << "pixels of the mark on what the control draws, or solid next to it";
        }
    }
}

// A mode chosen from the mode menu with the keyboard leaves the menu's button marked, also
// through the window's activation that follows a menu on X11, and Tab goes on from it; the
// same activation after a click elsewhere leaves no mark.
TEST_F(FourteenAgents, AChoiceFromAMenuByTheKeyboardKeepsTheMarkAndTabGoesOn) {
    BarMenuButton& mode = panel->bottomBar().modeMenu();
    QWidget elsewhere;
    for (const bool keyboard : {true, false}) {
        SCOPED_TRACE(keyboard ? "keyboard" : "mouse");
        mode.clearFocus();
        testing::pressKey(*panel, Qt::Key_Shift);
        mode.setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(FocusMark::shows(mode));
        mode.clearFocus(); // its menu takes the focus and gives it back
        mode.setFocus(Qt::PopupFocusReason);
        elsewhere.show();
        elsewhere.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere, testing::hangGuardMilliseconds));
        if (!keyboard) testing::click(elsewhere, QPointF(1, 1));
        panel->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get(), testing::hangGuardMilliseconds));
        ASSERT_EQ(QApplication::focusWidget(), &mode);
        EXPECT_EQ(FocusMark::shows(mode), keyboard);
        testing::pressKey(mode, Qt::Key_Tab);
        QWidget* next = QApplication::focusWidget();
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->objectName().isEmpty() ? next->accessibleName() : next->objectName(),
                  keyboard ? QStringLiteral("settings-menu") : QStringLiteral("Set up\u2026"))
            << "from the marked control on, else from the top";
    }
}

TEST(PanelStateView, NamesTheFoldedIdleGroups) {
    const std::pair<std::size_t, std::optional<std::string>> cases[] = {
        {0, std::nullopt}, {1, "1 more idle agent"}, {3, "3 more idle agents"}};
    for (const auto& [count, title] : cases) {
        SCOPED_TRACE(count);
        PanelState state;
        state.moreIdle.resize(count);
        EXPECT_EQ(PanelStateView::moreIdleTitle(state), title);
    }
}

TEST(PanelStateView, GroupsStartToggledOnlyWithChildren) {
    const auto group = [](std::string id, int working, std::size_t children) {
        PanelGroup g{.header = {.id = id, .agentID = id}, .working = working, .idle = working ? 0 : 1};
        g.children.resize(children);
        return g;
    };
    PanelState state;
    state.groups = {group("claude", 2, 2), group("codex", 0, 2), group("gemini", 1, 0), group("goose", 1, 2)};
    state.moreIdle = {group("pi", 0, 3)};
    using Choice = GroupDisclosure::Choice;
    const GroupDisclosure disclosure = PanelStateView::firstDisclosure(state, {"claude", "codex", "gemini", "pi", "absent"});
    EXPECT_EQ(disclosure.choices, (std::map<std::string, Choice>{
                                      {"claude", {.isOpen = false, .kind = PanelGroup::Kind::active}}, // active starts closed
                                      {"codex", {.isOpen = true, .kind = PanelGroup::Kind::idle}},     // idle starts open
                                      {"pi", {.isOpen = true, .kind = PanelGroup::Kind::idle}},        // folded ones too
                                  }));
    EXPECT_TRUE(PanelStateView::firstDisclosure(state, {}).choices.empty());
}

} // namespace
} // namespace velkaro
