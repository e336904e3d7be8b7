// The agent list: its estimate against its layout, scrolling, the geometry and spoken
// names of its rows, opening and closing, the rule menu and the pointer.
#include "UI/Panel/AgentChildView.hpp"
#include "UI/Panel/AgentList.hpp"
#include "UI/Panel/PanelClock.hpp"
#include "UI/Panel/Model/MenuModel.hpp"
#include "UI/Panel/PanelButtons.hpp"
#include "UI/Panel/PanelMetrics.hpp"
#include "UI/Panel/RowAccessibility.hpp"
#include "UI/Panel/TextFit.hpp"
#include "UI/ReduceMotion.hpp"
#include "UI/Rendering.hpp"

#include "PanelFixture.hpp"
#include "PanelTestKit.hpp"
#include "Support/QtApplication.hpp"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace velkaro {
namespace {

using State = PanelRow::State;
// The width of the window and of the list in it. Rows stand 13 in on both sides, which leaves 320
// - 26 = 294, the width that the tests of single rows use.
constexpr int listWidth = 320;

// The second part of the identity is the same for all, so two actions with equal pid and app
// compare equal and can be expected by value.
PanelAction goTo(int pid, const std::string& app = "Terminal") { return PanelAction::goToAgent(ProcessIdentity{pid, 1.0}, app); }

// Leaving the detail out and passing std::nullopt differ: the first gives "Working", the second a
// line without a detail.
PanelChild line(const std::string& id, const std::string& label, std::optional<std::string> detail = "Working",
                std::optional<PanelAction> action = std::nullopt) {
    return {.id = id, .label = label, .detail = std::move(detail), .hint = "Working on " + label, .goTo = std::move(action)};
}

// A group whose counts follow its state: each line counts as one session in it.
PanelGroup agent(const std::string& id, const std::string& name, State state, const std::string& detail,
                 std::vector<PanelChild> children = {}, std::optional<PanelAction> action = std::nullopt) {
    // The one id serves the row and the agent alike, so a test looks a group up by the id of its
    // agent.
    PanelGroup group{.header = {.id = id, .agentID = id, .name = name, .state = state, .detail = detail, .hint = "What " + name + " does",
                                .goTo = std::move(action)},
                     .children = std::move(children)};
    // A group without lines still counts as one session. The conditional below yields the counter
    // itself and not a copy, so the assignment writes to one of the three and leaves the other two
    // at their defaults.
    const int sessions = std::max<int>(1, static_cast<int>(group.children.size()));
    (state == State::working ? group.working : state == State::waiting ? group.waiting : group.idle) = sessions;
    return group;
}

AgentListContent contentOf(std::vector<PanelGroup> groups, std::vector<PanelGroup> moreIdle = {}) {
    AgentListContent content{.groups = std::move(groups), .moreIdle = std::move(moreIdle)};
    // Two folded groups give "2 more idle agents"; without any the title keeps its default.
    if (!content.moreIdle.empty()) content.moreIdleTitle = std::to_string(content.moreIdle.size()) + " more idle agents";
    return content;
}

// Takes the title from PanelStateView instead of composing it, so the fixtures are laid out with
// the panel's own wording.
AgentListContent contentOf(const PanelState& state) {
    return {.groups = state.groups,
            .moreIdle = state.moreIdle,
            .moreIdleTitle = PanelStateView::moreIdleTitle(state),
            .emptyText = state.emptyText,
            .emptyAction = state.emptyAction};
}

// Three sessions with short labels (one line each), and three whose long labels push the
// details under them (two of them have details).
PanelGroup shortLines() {
    // The third line has no go-to action. The tests of menus, highlights and clicks rely on
    // rows()[2] leading nowhere.
    return agent("claude", "Claude Code", State::working, "3 working",
                 {line("1", "api", "Working", goTo(11)), line("2", "web", "Working", goTo(12)), line("3", "docs")});
}
PanelGroup longLines() {
    // The last line has no detail to push down, so it stays 24 high while the two before it take
    // 40 each.
    return agent("codex", "Codex", State::working, "2 working",
                 {line("4", "Refactor the payment service retry logic", "Running 2 commands", goTo(21, "Code")),
                  line("5", "Write the migration guide for the new API", "Working"), line("6", "3 idle sessions", std::nullopt)});
}

// Reads the text through Qt's accessibility interface, as a screen reader would, and not through a
// getter of the row.
QString name(QWidget& widget) { return QAccessible::queryAccessibleInterface(&widget)->text(QAccessible::Name); }
QString description(QWidget& widget) { return QAccessible::queryAccessibleInterface(&widget)->text(QAccessible::Description); }

class AgentListTest : public ::testing::Test {
  protected:
    AgentListTest() {
        // The setting is shared by the whole process and one test turns it on, so it is reset
        // before and after each test. Left on, it would make the animations of later tests jump to
        // their end.
        ReduceMotion::set(false);
        window.resize(listWidth, 900);
        // A child widget counts as visible only while its window is shown, and several tests ask
        // isVisible.
        window.show();
    }
    ~AgentListTest() override { ReduceMotion::set(false); }

    AgentList& make(AgentListStart start = {}) {
        // A test may make several lists, one after the other. Deleting the null pointer on the
        // first call does nothing, and the last list goes with the window, its parent.
        delete list;
        list = new AgentList(context, start, [this](const PanelAction& action) { performed.push_back(action); }, &window);
        // The list reports a new height but is sized from outside, so the fixture does here what
        // the panel does elsewhere: it gives the list its new geometry.
        list->setOnHeightChange([this] { place(); });
        list->show();
        return *list;
    }
    void set(const AgentListContent& content, const std::optional<Timing>& timing = std::nullopt) {
        list->setContent(content, timing);
        // Sizes the list in any case, also when the new content reported no change of height.
        place();
    }
    // Rounded up, as a height in the middle of an animation can be a fraction and the last row
    // would otherwise lose part of a pixel.
    void place() { list->setGeometry(0, 0, listWidth, static_cast<int>(std::ceil(list->currentHeight()))); }
    AgentGroupView& group(const std::string& id) {
        AgentGroupView* view = list->group(id);
        EXPECT_NE(view, nullptr) << id;
        return *view;
    }

    // Members are built in the order of their declaration, so this one has to stay ahead of the
    // window, which needs a QApplication. The comma expression makes the call and yields true.
    bool application = (testing::ensureApplication(), true);
    testing::PanelRig rig;
    PanelContext context{rig.services()};
    // Declared after the context and so destroyed before it: the window takes the list with it
    // while the context that the list was given still exists.
    QWidget window;
    AgentList* list = nullptr;
    std::vector<PanelAction> performed;
};

TEST_F(AgentListTest, TheEstimateIsTheLaidOutHeightForEveryFixture) {
    std::vector<std::filesystem::path> files;
    // The extension of a name ending in .state.json is .json too, so those files have to be sorted
    // out by the end of the whole path.
    for (const auto& entry : std::filesystem::directory_iterator(testing::panelFixtures()))
        if (entry.path().extension() == ".json" && !entry.path().string().ends_with(".state.json")) files.push_back(entry.path());
    // With a wrong or empty folder the loop below would pass without having checked anything.
    ASSERT_GE(files.size(), 10U);
    for (const auto& file : files) {
        const auto input = testing::readPanelFixture(file);
        ASSERT_TRUE(input) << input.error();
        const AgentListContent content = contentOf(MenuModel::state(*input, 1'800'000'000));
        // With an empty text the list shows no groups, so there are no heights of rows to compare.
        if (content.emptyText) continue;
        for (const bool expanded : {false, true}) {
            SCOPED_TRACE(file.filename().string() + (expanded ? ", expanded" : ""));
            // A new list with an empty disclosure each time, so no choice from the run before
            // takes part.
            make({.startsExpanded = expanded, .disclosure = {}});
            set(content);
            // Three heights must agree to within 1: the estimate, the height the content has now
            // and its natural height at this width. Whether the list scrolls is decided by the
            // estimate, so a drift would make a list scroll that fits, or cut off one that does
            // not.
            const auto check = [&](const char* when) {
                SCOPED_TRACE(when);
                EXPECT_NEAR(list->estimate(), list->listContent().currentHeight(), 1.0);
                EXPECT_NEAR(list->estimate(), list->listContent().naturalHeight(listWidth), 1.0);
            };
            check("as they start");
            // And with every group that can open turned the other way.
            for (const auto* groups : {&content.groups, &content.moreIdle})
                for (const PanelGroup& each : *groups) list->toggle(each.id());
            // Opening takes 0.26 s and closing 0.22 s, so waiting a little longer than an opening
            // lets groups come to rest whichever way they were turned.
            rig.advance(PanelMetrics::disclose().duration + 0.01);
            check("toggled");
        }
    }
}

TEST_F(AgentListTest, ScrollsOnlyWhenTheEstimateExceedsTheCapAndIsOtherwiseAsHighAsItsContent) {
    const auto stateOf = [](const char* fixture) {
        const auto input = testing::readPanelFixture(testing::panelFixtures() / fixture);
        EXPECT_TRUE(input) << fixture;
        // The lambda returns a value, so ASSERT_TRUE cannot be used in it. A failed read is
        // recorded above, and an empty input lets the test go on.
        return MenuModel::state(input.value_or(PanelInput{}), 1'800'000'000);
    };
    const auto wheel = [&] {
        QWidget* viewport = list->scroller().viewport();
        // An angle of -120 is one notch of a common mouse wheel, turned down. The event goes to
        // the viewport, where a Qt scroll area receives its wheel events.
        QWheelEvent event(QPointF(100, 100), viewport->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
        return list->scroller().verticalScrollBar()->value();
    };

    make();
    set(contentOf(stateOf("twelve-working.json")));
    EXPECT_TRUE(list->scrolls());
    // 300 is the cap: the list takes this height and no more, and the rest is reached by
    // scrolling.
    EXPECT_EQ(list->currentHeight(), 300);
    EXPECT_EQ(list->heightForWidth(listWidth), 300);
    EXPECT_TRUE(list->scroller().indicator().isVisible());
    EXPECT_GT(wheel(), 0) << "the wheel scrolls";

    make();
    set(contentOf(stateOf("three-working.json")));
    EXPECT_FALSE(list->scrolls());
    // Three rows of 44 and 16 around them make 148, well below the cap of 300.
    EXPECT_EQ(list->currentHeight(), 3 * 44 + 16);
    EXPECT_FALSE(list->scroller().indicator().isVisible());
    EXPECT_EQ(wheel(), 0) << "a list that fits does not scroll";
}

TEST_F(AgentListTest, HeadersSessionLinesAndTheirIndent) {
    make();
    set(contentOf({shortLines(), longLines(), agent("gemini", "Gemini CLI", State::idle, "Idle for 5 minutes"),
                   agent("amp", "Amp", State::working, "Working for 3 minutes", {}, goTo(31))}));
    struct Case {
        const char* id;
        int header;
        int lines; // under the header
    };
    // The lines of claude come to 4 + 72 = 76 and those of codex to 4 + 104 = 108. A header of 36
    // has its detail beside the name and one of 44 below it. Groups without lines reveal nothing,
    // not even the 4.
    const Case cases[] = {
        {"claude", 36, 4 + 3 * 24},  // an open group with three one-line sessions
        {"codex", 36, 4 + 40 + 40 + 24}, // two two-line details and a line without one
        {"gemini", 36, 0},
        {"amp", 44, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        AgentGroupView& view = group(c.id);
        EXPECT_EQ(view.header().height(), c.header);
        EXPECT_EQ(view.reveal().currentHeight(), c.lines);
        // Header and lines make up the whole height; a gap between them would have to be part of
        // the reveal.
        EXPECT_EQ(view.height(), c.header + c.lines);
    }
    const SessionLines& codex = group("codex").lines();
    ASSERT_EQ(codex.rows().size(), 3U);
    EXPECT_EQ(codex.line(*codex.rows()[0]).layout(), ChildLayout::twoLines);
    // The button is 10 wider than the line it holds, 5 on each side. That gives the highlight room
    // beyond the text while the text itself stays aligned with the header's title.
    for (const GoToRow* row : codex.rows()) {
        EXPECT_EQ(row->row().geometry().left(), 5) << "the highlight reaches 5 beyond the line";
        EXPECT_EQ(row->width(), row->row().width() + 10);
        EXPECT_EQ(codex.line(*row).frames(row->row().width()).label.left(), 42) << "under the header's title";
    }
    // Rows stand 13 in from the list's sides, the first 8 below its top.
    const QWidget& amp = *group("amp").goToHeader();
    // The point 5 inside the button is where the row proper begins. The button itself starts at 8
    // in the list, and 8 + 5 gives the 13.
    EXPECT_EQ(amp.mapTo(list, QPoint(5, 0)).x(), 13);
    EXPECT_EQ(amp.width() - 10, listWidth - 26);
    EXPECT_EQ(group("claude").toggleButton()->mapTo(list, QPoint(5, 0)), QPoint(13, 8))
        << "its focus mark reaches 5 beyond";
    EXPECT_EQ(group("claude").toggleButton()->width() - 10, listWidth - 26);
}

// What assistive technologies are told of a row that opens and closes: its description,
// then its states of a disclosure.
std::string disclosure(QWidget& row) {
    const QAccessible::State state = QAccessible::queryAccessibleInterface(&row)->state();
    std::string told = description(row).toStdString();
    if (state.expandable) told += ", expandable";
    if (state.expanded) told += ", expanded";
    if (state.collapsed) told += ", collapsed";
    return told;
}

TEST_F(AgentListTest, SpokenNamesDisclosuresActionsAndHelp) {
    make();
    const PanelGroup amp = agent("amp", "Amp", State::working, "Working for 3 minutes", {}, goTo(31));
    const PanelGroup plain = agent("gemini", "Gemini CLI", State::idle, "Idle for 5 minutes");
    PanelGroup claude = shortLines();
    // Two idle sessions without lines of their own: the name below has to read "3 working, 2
    // idle", so it comes from the counts and not from the three lines.
    claude.idle = 2;
    set(contentOf({claude, amp, plain}, {agent("goose", "Goose", State::idle, "Idle"), agent("cline", "Cline", State::idle, "Idle")}));

    GoToRow& row = *group("amp").goToHeader();
    EXPECT_EQ(name(row).toStdString(), amp.header.accessibilityLabel());
    EXPECT_EQ(disclosure(row), "Go to Terminal\nWhat Amp does") << "the go-to title and the hint; it opens nothing";
    EXPECT_EQ(RowAccessibility::actionTitles(row), QStringList{QStringLiteral("Go to Terminal")});
    // Presses the row through its accessibility interface, with neither pointer nor key, and the
    // same command must come out.
    QAccessible::queryAccessibleInterface(&row)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(performed.size(), 1U);
    EXPECT_EQ(performed[0], goTo(31));
    // A group without lines has a go-to header even if it leads nowhere; only the action is
    // missing.
    EXPECT_TRUE(RowAccessibility::actionTitles(*group("gemini").goToHeader()).isEmpty()) << "nowhere to go";
    EXPECT_EQ(description(*group("gemini").goToHeader()), QStringLiteral("What Gemini CLI does"));

    GroupHeaderButton& header = *group("claude").toggleButton();
    EXPECT_EQ(name(header), QStringLiteral("Claude Code, 3 working, 2 idle"));
    EXPECT_EQ(disclosure(header), "Expanded\nWhat Claude Code does, expandable, expanded");
    // The test clock is not advanced after this click: the spoken state changes at once and does
    // not wait for the animation.
    testing::click(header);
    EXPECT_EQ(disclosure(header), "Collapsed\nWhat Claude Code does, expandable, collapsed");

    GoToRow& session = *group("claude").lines().rows()[0];
    EXPECT_EQ(name(session), QStringLiteral("api, working"));
    EXPECT_EQ(description(session), QStringLiteral("Go to Terminal\nWorking on api"));

    MoreIdleRow& more = list->moreIdleRow();
    EXPECT_EQ(name(more), QStringLiteral("2 more idle agents"));
    // This row has no hint, so its description is the one word without a second line.
    EXPECT_EQ(disclosure(more), "Collapsed, expandable, collapsed");
    testing::click(more);
    EXPECT_EQ(disclosure(more), "Expanded, expandable, expanded");
    EXPECT_EQ(performed.size(), 1U) << "opening sends no command";
}

TEST_F(AgentListTest, GroupsSettleTheirChoicesWhenTheyTurnActiveOrIdle) {
    make();
    const PanelGroup active = shortLines();
    // Keeps the three lines and changes only the state and the counts, so whatever closes the
    // group later is its turning idle and not a lack of lines.
    PanelGroup idle = active;
    idle.header.state = State::idle;
    idle.working = 0;
    idle.idle = 3;
    const auto isOpen = [&] { return group("claude").reveal().box().isOpen(); };

    set(contentOf({active}));
    EXPECT_TRUE(isOpen()) << "an active group opens";
    // From here on the user's choice overrules the opening of active groups. It has to survive the
    // same content being set again and end when the group turns idle; if it were kept, the group
    // would still be closed when it becomes active again.
    testing::click(*group("claude").toggleButton());
    EXPECT_FALSE(isOpen());
    set(contentOf({active}));
    EXPECT_FALSE(isOpen()) << "closed by the user, it stays closed while active";
    set(contentOf({idle}));
    EXPECT_FALSE(isOpen());
    EXPECT_TRUE(list->disclosure().choices.empty()) << "the choice is forgotten once idle";
    set(contentOf({active}));
    EXPECT_TRUE(isOpen()) << "active again, it opens";

    const PanelGroup single = agent("amp", "Amp", State::working, "Working", {}, goTo(31));
    set(contentOf({single}));
    // Toggles by id, without a button to click, so the list itself has to refuse a group that has
    // no lines.
    list->toggle("amp");
    EXPECT_FALSE(group("amp").reveal().box().isOpen()) << "a group without lines never opens";
    EXPECT_EQ(group("amp").toggleButton(), nullptr);
}

TEST_F(AgentListTest, TheRuleMenuFollowsTheRule) {
    struct Case {
        AgentRule rule;
        bool withGoTo;
        std::vector<std::string> items; // "-" a divider, "[x]" checked, "[ ]" unchecked
    };
    // Two check marks express three rules: automatic is the one with neither set. Without a go-to
    // its divider is gone too, so the menu has four items instead of six and begins with the
    // rules.
    const Case cases[] = {
        {AgentRule::automatic, true,
         {"Go to Terminal", "-", "[ ] This agent is working", "[ ] Ignore this agent", "-", "Open agent settings\u2026"}},
        {AgentRule::alwaysWorkingWhileOpen, false,
         {"[x] This agent is working", "[ ] Ignore this agent", "-", "Open agent settings\u2026"}},
        {AgentRule::ignore, false, {"[ ] This agent is working", "[x] Ignore this agent", "-", "Open agent settings\u2026"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.rule));
        std::vector<PanelAction> sent;
        QMenu menu;
        AgentRuleMenu{.agentID = "claude",
                      .rule = c.rule,
                      .goTo = c.withGoTo ? std::optional(goTo(11)) : std::nullopt,
                      .perform = [&](const PanelAction& action) { sent.push_back(action); }}
            .fill(menu);
        std::vector<std::string> items;
        for (const QAction* action : menu.actions()) {
            if (action->isSeparator()) items.emplace_back("-");
            else if (action->isCheckable()) items.push_back((action->isChecked() ? "[x] " : "[ ] ") + action->text().toStdString());
            else items.push_back(action->text().toStdString());
        }
        EXPECT_EQ(items, c.items);

        // "Ignore this agent": checking sends `ignore`, unchecking `automatic`; one command each.
        QAction* ignore = menu.actions()[static_cast<qsizetype>(c.items.size()) - 3];
        // The item was counted from the end, as a go-to shifts those at the front: of six items it
        // is index 3, of four index 1.
        ignore->trigger();
        const AgentRule expected = c.rule == AgentRule::ignore ? AgentRule::automatic : AgentRule::ignore;
        EXPECT_EQ(sent, std::vector<PanelAction>{PanelAction::setAgentRule("claude", expected)});
        menu.actions().back()->trigger();
        EXPECT_EQ(sent.back(), PanelAction::openAgentSettings());
        if (c.withGoTo) {
            menu.actions().front()->trigger();
            EXPECT_EQ(sent.back(), goTo(11));
        }
    }
}

TEST_F(AgentListTest, ContextMenusOpenOnHeadersAndOnLinesThatLeadSomewhere) {
    make();
    PanelGroup claude = shortLines();
    claude.rule = AgentRule::ignore;
    set(contentOf({claude}));
    // The menu does not block: sendEvent returns while it is still open, and it is then found as
    // the active popup. Null means that none was opened.
    const auto open = [](QWidget& widget) -> QMenu* {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 10), widget.mapToGlobal(QPoint(20, 10)));
        QApplication::sendEvent(&widget, &event);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    };
    QMenu* header = open(*group("claude").toggleButton());
    ASSERT_NE(header, nullptr);
    // The two rules, a divider and the settings. Index 1 is therefore "Ignore this agent", which
    // the check after this one expects to be ticked.
    EXPECT_EQ(header->actions().size(), 4) << "no go-to for a header without one";
    EXPECT_TRUE(header->actions()[1]->isChecked()) << "the group's rule";
    // An open popup would be found again by the next call and taken for the menu of another
    // widget.
    header->close();

    QMenu* session = open(*group("claude").lines().rows()[0]);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->actions().front()->text(), QStringLiteral("Go to Terminal"));
    session->close();
    EXPECT_EQ(open(*group("claude").lines().rows()[2]), nullptr) << "a line that leads nowhere has no menu";
}

TEST_F(AgentListTest, GoToRowsHighlightUnderThePointerAndSendOneCommandPerClick) {
    make();
    set(contentOf({shortLines(), agent("amp", "Amp", State::working, "Working", {}, goTo(31))}));
    GoToRow& leads = *group("claude").lines().rows()[0];
    GoToRow& nowhere = *group("claude").lines().rows()[2];
    EXPECT_EQ(leads.radius(), 6);
    EXPECT_EQ(group("amp").goToHeader()->radius(), 12);

    const QColor background = window.palette().color(QPalette::Window);
    // Compares a single pixel at half height with the window's background. The x values used lie
    // within the 5 on either side of the line, where no text is drawn and only a highlight can
    // make a difference.
    const auto tinted = [&](GoToRow& row, int x) {
        const QImage image = testing::grab(row);
        return image.pixelColor(x, image.height() / 2) != background;
    };
    // Through the window, as the pointer comes: entering and leaving rows on its way.
    const auto middle = [&](GoToRow& row) { return row.mapTo(&window, QPoint(row.width() / 2, row.height() / 2)); };
    QTest::mouseMove(window.windowHandle(), middle(leads));
    EXPECT_TRUE(leads.isUnderPointer());
    EXPECT_TRUE(leads.showsHighlight());
    EXPECT_TRUE(tinted(leads, 1)) << "the highlight reaches into the 5 beside the line";
    EXPECT_TRUE(tinted(leads, leads.width() - 2));
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, middle(leads));
    EXPECT_EQ(performed, std::vector<PanelAction>{goTo(11)});

    // Moving on must clear the highlight of the row left behind. The new row notes the pointer but
    // paints nothing, since a highlight would promise a command that a click does not send.
    QTest::mouseMove(window.windowHandle(), middle(nowhere));
    EXPECT_FALSE(leads.isUnderPointer());
    EXPECT_FALSE(tinted(leads, 1));
    EXPECT_TRUE(nowhere.isUnderPointer()) << "the pointer is still noted";
    EXPECT_FALSE(nowhere.showsHighlight());
    EXPECT_FALSE(tinted(nowhere, 1));
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, middle(nowhere));
    EXPECT_EQ(performed.size(), 1U) << "nothing to send";
}

TEST_F(AgentListTest, OpeningAndClosingMoveWithTheirCurvesAndThePanelFollows) {
    const PanelGroup claude = shortLines();
    PanelState state;
    state.groups = {claude};
    state.moreIdle = {agent("goose", "Goose", State::idle, "Idle")};
    // Uses a whole panel and not the bare list, as the panel's own height has to follow each step
    // of the animation.
    auto panel = testing::makePanel(rig, testing::fixedSnapshot(state));
    auto* shown = dynamic_cast<AgentList*>(panel->stateView().list());
    ASSERT_NE(shown, nullptr);
    AgentGroupView& view = *shown->group("claude");
    // The height at rest with claude open and the idle group folded; the heights further down are
    // stated relative to it.
    const int open = panel->height();

    testing::click(*view.toggleButton()); // closing: ease-in-out over 0.22 s
    // Halfway, the values only have to lie strictly between their ends. The lines shrink from 4 +
    // 3 * 24 = 76 to 0, and the chevron's turn goes from 1 when open to 0 when closed.
    rig.advance(PanelMetrics::conceal().duration / 2);
    EXPECT_GT(view.reveal().currentHeight(), 0);
    EXPECT_LT(view.reveal().currentHeight(), 76);
    EXPECT_GT(view.header().chevronTurn(), 0);
    EXPECT_LT(view.header().chevronTurn(), 1);
    EXPECT_LT(panel->height(), open) << "the panel follows the list on its way";
    EXPECT_GT(panel->height(), open - 76);
    const double halfway = view.reveal().currentHeight();
    panel->clock().evaluate(); // the clock's tick re-renders the same state
    EXPECT_EQ(view.reveal().currentHeight(), halfway) << "and does not cut the move short";
    // The second half and a small margin, so the clock is past the end whatever the rounding of
    // the two halves.
    rig.advance(PanelMetrics::conceal().duration / 2 + 0.01);
    EXPECT_EQ(view.reveal().currentHeight(), 0);
    EXPECT_EQ(panel->height(), open - 76);

    testing::click(shown->moreIdleRow()); // opening: ease-out over 0.26 s
    rig.advance(PanelMetrics::disclose().duration / 2);
    EXPECT_GT(shown->foldedGroups().currentHeight(), 0);
    EXPECT_LT(shown->foldedGroups().currentHeight(), 36);
    rig.advance(PanelMetrics::disclose().duration / 2 + 0.01);
    // The folded group is a single header of 36, so the panel now stands 76 lower for the closed
    // lines and 36 higher for the opened row.
    EXPECT_EQ(panel->height(), open - 76 + 36);

    // With reduced motion the final values hold right after each click, without advancing the
    // clock. The two clicks undo the two steps above, so the panel returns to its first height.
    ReduceMotion::set(true);
    testing::click(*view.toggleButton());
    EXPECT_EQ(view.reveal().currentHeight(), 76) << "at once";
    EXPECT_EQ(view.header().chevronTurn(), 1);
    testing::click(shown->moreIdleRow());
    EXPECT_EQ(shown->foldedGroups().currentHeight(), 0);
    EXPECT_EQ(panel->height(), open);
}

TEST_F(AgentListTest, LinesInsideAnOpenGroupChangeAtOnce) {
    make();
    PanelGroup claude = shortLines();
    set(contentOf({claude}));
    // Put in at the front, the new line pushes each of the others down by 24, so a sliding move
    // would show in their positions.
    claude.children.insert(claude.children.begin(), line("0", "new", "Working", goTo(10)));
    claude.working = 4;
    set(contentOf({claude}), PanelMetrics::stateChange()); // the panel's own change moves
    // The clock is not advanced after the change, so these are the positions at its very start and
    // not at the end of a move.
    const SessionLines& lines = group("claude").lines();
    ASSERT_EQ(lines.rows().size(), 4U);
    EXPECT_EQ(lines.rows()[0]->geometry().top(), 0);
    EXPECT_EQ(lines.rows()[1]->geometry().top(), 24) << "the others stand where they belong at once";
    EXPECT_EQ(lines.line(*lines.rows()[0]).child().label, "new");
}

TEST_F(AgentListTest, ALongLabelGivesWayToTheDetail) {
    AgentChildView view(context);
    const std::string detail = "Running 12 commands for 3 minutes";
    // The caller fixes the layout. Holding this long label to one line makes the view divide 294
    // between label and detail.
    view.setChild(line("1", "Refactor the payment service retry logic and its tests", detail), ChildLayout::oneLine);
    const auto oneLine = view.frames(294);
    EXPECT_EQ(oneLine.detailShown.toStdString(), detail) << "the detail keeps its whole width";
    EXPECT_EQ(oneLine.detail.width(), TextFit::width(QString::fromStdString(detail), PanelFonts::Style::callout, true));
    EXPECT_EQ(oneLine.detail.right(), 294);
    EXPECT_TRUE(oneLine.labelShown.endsWith(QChar(0x2026))) << oneLine.labelShown.toStdString();
    // The label gets only what the detail and the spacing leave over, so the two never overlap.
    EXPECT_LE(oneLine.label.right() + ChildLayout::spacing, oneLine.detail.left());

    // On two lines the detail has a line to itself and no label to take room from. It has to give
    // way on its own: its scale goes down to the smallest allowed, and what still does not fit is
    // cut.
    view.setChild(line("1", "api", "Waiting for your answer for 12 minutes and a little more"), ChildLayout::twoLines);
    const auto shrunk = view.frames(294);
    EXPECT_EQ(shrunk.detailScale, AgentChildView::smallestDetailScale) << "shrinks first";
    EXPECT_TRUE(shrunk.detailShown.endsWith(QChar(0x2026))) << "then is shortened";
    EXPECT_EQ(view.heightForWidth(294), 40);
}

TEST_F(AgentListTest, HeaderRowsPutTheirDetailWhereItFits) {
    AgentRowView row(context);
    const PanelRow header{.id = "c", .agentID = "claude", .name = "Claude Code", .state = State::working, .detail = "2 working"};
    row.setRow(header, AgentRowView::SummaryPlace::whereItFits, /*isOpen=*/true, std::nullopt);
    // The fixed parts add up to 34 + 8 + 8 + 8 + 10 = 68, and the widths of the two texts come on
    // top. This is the least width at which the detail still fits beside the name, so one less
    // already makes the row 44 high.
    const int needed = static_cast<int>(34 + 8 + TextFit::width(QStringLiteral("Claude Code"), PanelFonts::Style::body, false) + 8 +
                                        TextFit::width(QStringLiteral("2 working"), PanelFonts::Style::callout, true) + 8 + 10);
    EXPECT_EQ(row.heightForWidth(needed), 36);
    EXPECT_EQ(row.heightForWidth(needed - 1), 44) << "a pixel short: the detail goes below";
    EXPECT_TRUE(row.frames(needed).chevron.has_value());

    // Shortened titles: in the middle, or at the end when there is a distinction.
    PanelRow named = header;
    named.label = "the-long-session-label-of-this-row";
    // The empty third argument means that this row does not open. It therefore has no chevron, and
    // the detail runs up to the right edge at 200.
    row.setRow(named, AgentRowView::SummaryPlace::trailing, std::nullopt, std::nullopt);
    // An ellipsis somewhere in the title but not at its end shows that the middle was cut out, so
    // both ends of a long label stay readable.
    const QString middle = row.frames(200).titleShown;
    EXPECT_TRUE(middle.contains(QChar(0x2026)) && !middle.endsWith(QChar(0x2026))) << middle.toStdString();
    EXPECT_FALSE(row.frames(200).chevron.has_value());
    EXPECT_EQ(row.frames(200).detail.right(), 200) << "no room kept for a chevron";
    // Nothing but the distinction changes, so it alone moves the cut to the end of the title.
    named.distinction = "pts/4";
    row.setRow(named, AgentRowView::SummaryPlace::trailing, std::nullopt, std::nullopt);
    EXPECT_TRUE(row.frames(200).titleShown.endsWith(QChar(0x2026)));
}

TEST_F(AgentListTest, AnIdleRowIsDimmedAndItsTrailingTitleSecondary) {
    // The darkest ink in the title's and the logo's places.
    const auto darkest = [&](State state, AgentRowView::SummaryPlace summary) {
        QWidget holder;
        holder.resize(294, 44);
        AgentRowView row(context, &holder);
        row.setGeometry(0, 0, 294, summary == AgentRowView::SummaryPlace::below ? 44 : 36);
        row.setRow({.id = "c", .agentID = "claude", .name = "Claude Code", .state = state, .detail = "Idle"}, summary, std::nullopt,
                   std::nullopt);
        const QImage image = testing::grab(row);
        const auto darkestIn = [&](const QRectF& area) {
            // Starts at white and keeps the lowest gray value found, so a lower result means
            // darker ink. The area is first clipped to the image, as its frame may reach over the
            // edge after rounding outwards.
            int lowest = 255;
            const QRect r = area.toAlignedRect().intersected(image.rect());
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) lowest = std::min(lowest, qGray(image.pixel(x, y)));
            return lowest;
        };
        const auto frames = row.frames(294);
        // The logo's frame is drawn in by 3 on each side, so only its inner part is measured.
        return std::pair{darkestIn(frames.title), darkestIn(frames.logo.adjusted(3, 3, -3, -3))};
    };
    const auto [workingTitle, workingLogo] = darkest(State::working, AgentRowView::SummaryPlace::trailing);
    const auto [idleTitle, idleLogo] = darkest(State::idle, AgentRowView::SummaryPlace::trailing);
    const auto [stackedTitle, stackedLogo] = darkest(State::idle, AgentRowView::SummaryPlace::below);
    // Higher is lighter. Beside its detail the idle title has to be more than 40 levels paler than
    // the working one, but when stacked it stays within 10 of it. The paler title thus depends on
    // where the detail stands and not on the idle state alone.
    EXPECT_GT(idleTitle, workingTitle + 40) << "secondary beside the detail";
    EXPECT_NEAR(stackedTitle, workingTitle, 10) << "primary when stacked";
    EXPECT_GT(idleLogo, workingLogo + 30) << "the logo at 0.55";
    (void)stackedLogo;
}

TEST_F(AgentListTest, ARowDrawsItsNewContentAfterAChange) {
    // A row drawn once and then changed draws what a row made with the new content draws.
    const PanelRow claude{.id = "c", .agentID = "claude", .name = "Claude Code", .state = State::working, .detail = "Working"};
    PanelRow codex = claude;
    codex.agentID = "codex";
    codex.name = "Codex";
    codex.detail = "2 working";
    const QPalette dark = Rendering::palette(Rendering::Scheme::dark);
    struct Case {
        const char* change;
        PanelRow next;
        bool darkens;
        double ratio;
    };
    // In the last case the content stays the same and only the palette differs, so the row cannot
    // rely on new content to notice that it has to draw afresh.
    const Case cases[] = {{"another agent and texts", codex, false, 1.0},
                          {"another agent and texts at 2x", codex, false, 2.0},
                          {"a dark palette", claude, true, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        const auto drawn = [&](AgentRowView& row) {
            row.setGeometry(0, 0, 294, 44);
            return testing::grab(row, c.ratio);
        };
        AgentRowView changed(context);
        // The row is drawn with this content before anything changes, so whatever it keeps from a
        // drawing is in place and would show up below if it were not renewed.
        changed.setRow(claude, AgentRowView::SummaryPlace::below, std::nullopt, std::nullopt);
        (void)drawn(changed);
        if (c.darkens) changed.setPalette(dark);
        changed.setRow(c.next, AgentRowView::SummaryPlace::below, std::nullopt, std::nullopt);
        // The reference gets the same palette and content but has never drawn anything else.
        AgentRowView fresh(context);
        if (c.darkens) fresh.setPalette(dark);
        fresh.setRow(c.next, AgentRowView::SummaryPlace::below, std::nullopt, std::nullopt);
        // Comparing two images compares their pixels, so a single leftover from the old content
        // fails the case.
        EXPECT_TRUE(drawn(changed) == drawn(fresh));
    }
}

TEST_F(AgentListTest, TheEmptyStateStandsInForTheGroups) {
    make();
    // The group stays in the content, so the hidden scroller shows that the empty text takes
    // precedence over groups and does not merely fill in when there are none.
    AgentListContent content = contentOf({shortLines()});
    content.emptyText = "Start an agent and agent zumbrel keeps your computer awake while it works";
    content.emptyAction = PanelAction::agentNotListed();
    set(content);
    EXPECT_TRUE(list->emptyState().isVisible());
    EXPECT_FALSE(list->scroller().isVisible()) << "no group shows beside it";
    ASSERT_NE(list->emptyState().link(), nullptr);
    EXPECT_EQ(list->emptyState().link()->text(), QStringLiteral("My agent is not listed"));
    // The height comes from the text at this width; the group behind it adds nothing.
    EXPECT_EQ(list->currentHeight(), list->emptyState().heightForWidth(listWidth));
    testing::click(*list->emptyState().link());
    EXPECT_EQ(performed, std::vector<PanelAction>{PanelAction::agentNotListed()});

    // The text stays and only the action goes, so setting the content again has to take away a
    // link that is already there.
    content.emptyAction.reset();
    set(content);
    EXPECT_EQ(list->emptyState().link(), nullptr) << "the text alone";
}

} // namespace
} // namespace velkaro
