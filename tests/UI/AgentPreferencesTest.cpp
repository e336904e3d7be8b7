/*
 * Drives the agent preferences tab through a test hub and checks what it shows and what it writes
 * back. Each test fills the hub's fields, calls show() on the rig, and later either changes those
 * fields and calls hub.changed() or works the widgets directly. Edits are then read from
 * hub.settingsValue or hub.calls, so a test sees both the widget and the stored result. Set state
 * that must exist on first display before show(); after it, a changed field is followed by
 * hub.changed().
 */
#include "UI/AgentPreferences.hpp"

#include "PreferencesTabs.hpp"
#include "Support/TempDir.hpp"
#include "UI/HookPreferencesSection.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QLayout>
#include <QToolButton>

namespace velkaro {
namespace {

using testing::choose;
using testing::hasLabel;
using Rig = testing::TabRig<AgentPreferences>;

// Sets only the agent id of each entry and keeps the given order. Ids aren't checked, so a test
// can pass ones the tab has no row for.
HoldDecision detected(std::initializer_list<const char*> agentIDs) {
    HoldDecision decision;
    for (const char* id : agentIDs)
        decision.perAgent.emplace_back().reading.agentID = id;
    return decision;
}

std::vector<std::string> ids(const std::vector<AgentDefinitionRef>& definitions) {
    std::vector<std::string> out;
    for (const auto& definition : definitions)
        out.push_back(definition->id);
    return out;
}

// The agent rows shown inside `section`, by agent id, in the order of its layout.
std::vector<std::string> rowsIn(const QWidget& section) {
    std::vector<std::string> out;
    const QLayout& rows = *section.layout();
    for (int i = 0; i < rows.count(); ++i) {
        const QWidget* row = rows.itemAt(i)->widget();
        // Spacers and nested layouts give a null widget here. isVisibleTo asks about visibility
        // relative to the section, so the section itself need not be on screen. "agent-" is six
        // characters, hence mid(6): "agent-gemini" becomes "gemini".
        if (row && row->objectName().startsWith("agent-") && row->isVisibleTo(&section))
            out.push_back(row->objectName().mid(6).toStdString());
    }
    return out;
}

// sendEvent delivers the key before it returns and doesn't take ownership, so the event can live
// on the stack.
void pressReturn(QLineEdit& field) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&field, &press);
}

// The name must be the object name of a group box in the tab, since the result is dereferenced at
// once.
QGroupBox& section(AgentPreferences& tab, const char* name) { return *tab.findChild<QGroupBox*>(name); }

TEST(AgentPreferences, AgentsMoveBetweenTheListsAsTheyAreDetected) {
    Rig rig;
    rig.show();
    QGroupBox& open = section(*rig.tab, "open-agents");
    QGroupBox& other = section(*rig.tab, "other-agents");
    EXPECT_TRUE(rig.tab->noAgentOpen().isVisibleTo(rig.tab.get()));
    EXPECT_TRUE(rowsIn(open).empty());
    EXPECT_EQ(rowsIn(other), ids(AgentPreferencesRules::definitions()));

    // Four ids, but two rows: "user:aider" and "claude-desktop" get none. Gemini is passed first
    // yet expected second, so the rows don't follow detection order.
    rig.hub.decisionValue = detected({"gemini", "user:aider", "claude-desktop", "codex-desktop"});
    rig.hub.changed();
    EXPECT_FALSE(rig.tab->noAgentOpen().isVisibleTo(rig.tab.get()));
    EXPECT_EQ(rowsIn(open), (std::vector<std::string>{"codex-desktop", "gemini"}));
    const auto others = rowsIn(other);
    EXPECT_EQ(others.size(), AgentPreferencesRules::definitions().size() - 2);
    EXPECT_EQ(std::count(others.begin(), others.end(), "gemini"), 0);
    EXPECT_TRUE(hasLabel(open, "Codex app"));
    EXPECT_EQ(rig.tab->rulePicker("claude-desktop"), nullptr); // no matcher: never listed
    EXPECT_EQ(rig.tab->rulePicker("t3-code"), nullptr);

    // With nothing detected, the rows must return to their original places, not be appended in the
    // order they left.
    rig.hub.decisionValue = {};
    rig.hub.changed();
    EXPECT_TRUE(rowsIn(open).empty());
    EXPECT_EQ(rowsIn(other), ids(AgentPreferencesRules::definitions()));
    EXPECT_TRUE(hasLabel(other, "Not tested yet"));
}

TEST(AgentPreferences, RulePickersShowAndEditTheRules) {
    Rig rig;
    // Only codex has a stored rule; amp has no entry and must still read "Automatic".
    rig.hub.settingsValue.agentRules = {{"codex", AgentRule::ignore}};
    rig.show();
    QComboBox& codex = *rig.tab->rulePicker("codex");
    QComboBox& amp = *rig.tab->rulePicker("amp");
    EXPECT_EQ(testing::itemTexts(codex),
              (std::vector<std::string>{"Automatic", "Always counts as working", "Ignore"}));
    EXPECT_EQ(codex.currentText(), "Ignore");
    EXPECT_EQ(amp.currentText(), "Automatic");

    // Scrolling the form over a picker changes nothing.
    QWheelEvent wheel(QPointF(5, 5), amp.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, /*inverted=*/false);
    // A QComboBox can take this one notch down as a step to the next item. The empty call list
    // below also rules out a write that leaves the text the same.
    QCoreApplication::sendEvent(&amp, &wheel);
    EXPECT_EQ(amp.currentText(), "Automatic");
    EXPECT_TRUE(rig.hub.calls.empty());

    choose(amp, "Always counts as working");
    // Choosing "Automatic" erases the entry instead of storing a value, so the map ends with amp
    // alone.
    choose(codex, "Automatic");
    EXPECT_EQ(rig.hub.settingsValue.agentRules,
              (std::map<std::string, AgentRule>{{"amp", AgentRule::alwaysWorkingWhileOpen}}));
    EXPECT_EQ(codex.currentText(), "Automatic");
}

TEST(AgentPreferences, OtherToolsAreAddedTrimmedOnceAndRemovedWithEveryCopy) {
    Rig rig;
    // The stored list already holds a duplicate, which must survive adding and go only on removal.
    rig.hub.settingsValue.userAgentNames = {"x", "aider", "x"};
    rig.show();
    QLineEdit& field = rig.tab->nameField();
    QPushButton& add = rig.tab->addButton();
    EXPECT_EQ(field.placeholderText(), "Process name, for example aider");
    EXPECT_FALSE(add.isEnabled());
    field.setText("  \t ");
    EXPECT_FALSE(add.isEnabled());
    // Return doesn't go through the button, so the disabled button alone wouldn't prove that blank
    // text is refused.
    pressReturn(field);
    EXPECT_TRUE(rig.hub.calls.empty());

    field.setText("  my-tool ");
    pressReturn(field);
    EXPECT_EQ(rig.hub.settingsValue.userAgentNames, (std::vector<std::string>{"x", "aider", "x", "my-tool"}));
    EXPECT_TRUE(field.text().isEmpty());

    field.setText("aider");
    add.click();
    // Still x, aider, x and my-tool: the repeated name was not appended.
    EXPECT_EQ(rig.hub.settingsValue.userAgentNames.size(), 4U);
    EXPECT_EQ(field.text(), "aider"); // listed already: the text stays
    // Names are compared with case, so "Aider" is new beside "aider".
    field.setText("Aider");
    add.click();
    EXPECT_EQ(rig.hub.settingsValue.userAgentNames.back(), "Aider");

    QToolButton* removeX = nullptr;
    // Either button for "x" will do, as one click removes both copies.
    for (QToolButton* button : testing::visible<QToolButton>(rig.tab->otherToolsSection()))
        if (button->accessibleName() == "Remove x") removeX = button;
    ASSERT_NE(removeX, nullptr);
    removeX->click();
    testing::settle();
    EXPECT_EQ(rig.hub.settingsValue.userAgentNames, (std::vector<std::string>{"aider", "my-tool", "Aider"}));
    // The buttons are looked up afresh, because the removed row is no longer shown.
    std::vector<std::string> shown;
    for (QToolButton* button : testing::visible<QToolButton>(rig.tab->otherToolsSection()))
        shown.push_back(button->accessibleName().toStdString());
    EXPECT_EQ(shown, (std::vector<std::string>{"Remove aider", "Remove my-tool", "Remove Aider"}));

    // A name wider than the tab still leaves its button in view.
    const std::string wide(200, 'w');
    field.setText(QString::fromStdString(wide));
    add.click();
    QCoreApplication::processEvents();
    const QToolButton* removeWide = nullptr;
    for (QToolButton* button : testing::visible<QToolButton>(rig.tab->otherToolsSection()))
        if (button->accessibleName() == QString::fromStdString("Remove " + wide)) removeWide = button;
    ASSERT_NE(removeWide, nullptr);
    // Maps the button's right edge into viewport coordinates; it may touch the viewport's edge but
    // not pass it.
    EXPECT_LE(removeWide->mapTo(rig.tab->viewport(), QPoint(removeWide->width(), 0)).x(), rig.tab->viewport()->width());
    EXPECT_EQ(rig.tab->form().width(), rig.tab->viewport()->width());
}

TEST(AgentPreferences, AddingAToolScrollsTheFormSoItsRowAndTheFieldShow) {
    Rig rig;
    rig.show();
    QLineEdit& field = rig.tab->nameField();
    // The whole widget must fit; a partly visible one doesn't count.
    const auto inView = [&](const QWidget& widget) {
        const QRect shown(widget.mapTo(rig.tab->viewport(), QPoint()), widget.size());
        return rig.tab->viewport()->rect().contains(shown);
    };
    // The field sits at the bottom edge of the visible part of the form.
    QScrollBar& bar = *rig.tab->verticalScrollBar();
    // Without a scroll range the checks below would pass without any scrolling.
    ASSERT_GT(bar.maximum(), 0);
    // Brings the layout up to date before the field's position is measured.
    rig.tab->form().layout()->activate();
    const int fieldBottom = field.mapTo(&rig.tab->form(), QPoint(0, field.height())).y();
    // Puts the field's bottom on the viewport's bottom: at 700 in a 400 high viewport, the bar
    // goes to 300. Any height added above the field then pushes it out of view unless the tab
    // scrolls.
    bar.setValue(fieldBottom - rig.tab->viewport()->height());
    ASSERT_TRUE(inView(field));
    // The second round starts from the scroll position the first one left.
    for (const char* name : {"aider", "goose"}) {
        SCOPED_TRACE(name);
        field.setText(QString::fromLatin1(name));
        rig.tab->addButton().click();
        testing::settle();
        const QList<QWidget*> tools =
            rig.tab->otherToolsSection().findChildren<QWidget*>(QStringLiteral("tool"));
        ASSERT_FALSE(tools.isEmpty());
        EXPECT_TRUE(inView(*tools.last()));
        EXPECT_TRUE(inView(field));
    }
}

TEST(AgentPreferences, AskingForOtherToolsScrollsThemToTheTopOnTheNextTurnAndReturnsToFalse) {
    Rig rig;
    rig.hub.otherTools = true; // asked before the tab is shown
    rig.show();
    QScrollBar& bar = *rig.tab->verticalScrollBar();
    ASSERT_GT(bar.maximum(), 0);
    const int toolsAt = rig.tab->otherToolsSection().y();
    // A section near the end can't reach the top: at 900 with a maximum of 650, the bar stops at
    // 650.
    const auto scrolledThere = [&] { return bar.value() == std::min(toolsAt, bar.maximum()); };
    testing::settle();
    EXPECT_TRUE(scrolledThere());
    EXPECT_GT(bar.value(), 0);
    EXPECT_FALSE(rig.hub.otherTools);
    // Exactly one call: the request is cleared once and scrolling writes nothing else.
    EXPECT_EQ(rig.hub.calls, std::vector<std::string>{"setShowsOtherTools false"});

    // Back to the top, so that the second request has a visible effect.
    bar.setValue(0);
    rig.hub.otherTools = true;
    rig.hub.changed();
    EXPECT_EQ(bar.value(), 0); // not inside the change itself
    testing::settle();
    EXPECT_TRUE(scrolledThere());
    EXPECT_FALSE(rig.hub.otherTools);
}

TEST(AgentPreferences, HooksSectionSitsBetweenTheListsOnlyWhileAnAgentWithHooksIsSetUp) {
    // Declared before the rig, so the folder outlives the tab that uses it.
    testing::TempDir installFolder;
    const auto tool = installFolder.write("bin/VelkaroHook", "#!/bin/sh\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    Rig rig;
    rig.hub.folder = installFolder.path();
    rig.hub.statuses = {{"claude", HookStatus::configMissing()}};
    rig.show();
    HookPreferencesSection& hooks = rig.tab->hooksSection();
    EXPECT_FALSE(hooks.isVisibleTo(rig.tab.get()));

    // Only claude gets a row; cursor's missing config keeps it out.
    rig.hub.statuses = {{"claude", HookStatus::notInstalled()}, {"cursor", HookStatus::configMissing()}};
    rig.hub.errors = {{"claude", "cannot write"}};
    rig.hub.changed();
    ASSERT_TRUE(hooks.isVisibleTo(rig.tab.get()));
    ASSERT_EQ(hooks.rows().size(), 1U);
    EXPECT_EQ(hooks.rows()[0]->row().error, "cannot write");
    EXPECT_FALSE(hooks.moveHint().isVisibleTo(&hooks));
    // Lets pending layout work run, so the y positions compared below are current.
    QCoreApplication::processEvents();
    EXPECT_LT(section(*rig.tab, "open-agents").y(), hooks.y());
    EXPECT_LT(hooks.y(), section(*rig.tab, "other-agents").y());

    hooks.rows()[0]->toggle().click();
    // The only call so far, so showing and refreshing the section wrote nothing. The click also
    // clears the earlier error from the row.
    EXPECT_EQ(rig.hub.calls, std::vector<std::string>{"setHooks claude on"});
    EXPECT_TRUE(hooks.rows()[0]->toggle().isChecked());
    EXPECT_FALSE(hooks.rows()[0]->row().error.has_value());
}

} // namespace
} // namespace velkaro
