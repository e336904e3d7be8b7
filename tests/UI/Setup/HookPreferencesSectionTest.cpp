/*
 * Drives the hook section of the preferences through offscreen widgets and judges it from outside:
 * by the labels in sight, the state of switches and buttons, and the requests that reach `set`.
 * SectionRig turns each request into a string, while the rows change only when statuses are handed
 * in through setRows, so the tests can tell asking from having. The last test does without the
 * section and compares one entry's disclosure with the text HookConfigEditor gives for the same
 * entry and folder.
 */
#include "UI/HookPreferencesSection.hpp"

#include "Support/QtApplication.hpp"
#include "Widgets.hpp"

#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace velkaro {
namespace {

using testing::hasLabel;

// The widgets under test and the expected preview text both take this one path, so the two sides
// of the preview comparison agree on the folder.
const std::filesystem::path installFolder = "/opt/agent-zumbrel-test";

// The result is dereferenced without a check, so a test must pass an id that the catalogue holds.
const HookCatalogEntry& entry(std::string_view id) { return *HookCatalog::entry(id); }

// A section shown offscreen, noting every `set` as "<id> on" or "<id> off".
struct SectionRig {
    // The callback holds `this`, so a rig has to stay where it was built; the tests keep it as a
    // local variable.
    SectionRig(std::vector<HookRowModel> rows, bool available) {
        section.set = [this](const HookCatalogEntry& e, bool on) { calls.push_back(e.id + (on ? " on" : " off")); };
        section.setRows(rows, available);
        section.show();
    }
    HookRow& row(std::size_t i) { return *section.rows().at(i); }
    // Members are initialised in the order they are declared: the comma expression has to stay
    // above `section`, because Qt aborts when a widget is constructed without an application.
    bool application = (testing::ensureApplication(), true); // before any widget
    HookPreferencesSection section{installFolder};
    std::vector<std::string> calls;
};

// The same section gets an empty list twice with only `available` changed, which shows that the
// hint follows that flag and not the lack of rows.
TEST(HookPreferencesSection, WithoutRowsShowsTheExplanationAndTheMoveHintOnlyWithoutTheTool) {
    SectionRig rig({}, /*available=*/false);
    EXPECT_EQ(rig.section.title(), "Better detection");
    EXPECT_TRUE(hasLabel(rig.section,
                         "Some agents can tell agent zumbrel what they are doing. For that, agent zumbrel adds a few "
                         "lines to the agent's settings file and saves a copy of the file first. It never reads what "
                         "you type. agent zumbrel still works without this."));
    EXPECT_TRUE(hasLabel(rig.section, "Install agent zumbrel from its package to use this."));
    EXPECT_TRUE(rig.section.rows().empty());
    EXPECT_TRUE(testing::visible<QCheckBox>(rig.section).empty());
    rig.section.setRows({}, /*available=*/true);
    EXPECT_FALSE(hasLabel(rig.section, "Install agent zumbrel from its package to use this."));
}

TEST(HookPreferencesSection, RowsShowTheirStatus) {
    struct Case {
        const char* what;
        HookRowModel row;
        bool available;
        bool on;
        bool enabled;
        std::vector<std::string> notes; // labels beyond the benefit, in order
    };
    const std::string readError = "agent zumbrel could not read ~/.claude/settings.json, so it did not change it. "
                                  "Check that the file is valid JSON.";
    // Being on and being enabled are separate: outdated lines count as on even without the tool
    // and can still be turned off, a missing config is off but may be turned on, and an unreadable
    // file leaves the switch off and locked.
    const Case cases[] = {
        {"unreadable", {entry("claude"), HookStatus::unreadable()}, true, false, false, {readError}},
        {"outdated without the tool",
         {entry("droid"), HookStatus::outdated()},
         false,
         true,
         true,
         {"These lines are from another version of agent zumbrel."}},
        {"config missing", {entry("cursor"), HookStatus::configMissing()}, true, false, true, {}},
        {"installed with an error",
         {entry("claude"), HookStatus::installed(1), "could not write"},
         true,
         true,
         true,
         {"could not write"}},
        {"installed with a step left",
         {entry("codex"), HookStatus::installed(1)},
         true,
         true,
         true,
         {"One more step for Codex: type /hooks in Codex and approve agent zumbrel."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SectionRig rig({c.row}, c.available);
        HookRow& row = rig.row(0);
        EXPECT_EQ(row.toggle().text().toStdString(), c.row.entry.displayName);
        EXPECT_EQ(row.toggle().isChecked(), c.on);
        EXPECT_EQ(row.toggle().isEnabled(), c.enabled);
        // The disclosure's labels are hidden while it is closed.
        std::vector<std::string> shown = testing::labels(row);
        // Each row also shows its entry's benefit, which is taken out so that `notes` need list
        // only what the status adds. The assertion guards the erase, since erasing end() is
        // undefined.
        const auto benefit = std::find(shown.begin(), shown.end(), c.row.entry.benefit);
        ASSERT_NE(benefit, shown.end());
        shown.erase(benefit);
        EXPECT_EQ(shown, c.notes);
    }
}

TEST(HookPreferencesSection, ErrorLineIsRed) {
    SectionRig rig({{entry("claude"), HookStatus::installed(1), "could not write"}}, true);
    for (QLabel* label : testing::visible<QLabel>(rig.row(0)))
        if (label->text() == "could not write") {
            // Bounds instead of an exact value leave room for another shade of red; the return
            // keeps the failure below for the case that no such label is visible.
            const QColor red = label->palette().color(QPalette::WindowText);
            EXPECT_GT(red.red(), 150);
            EXPECT_LT(red.green(), 60);
            return;
        }
    ADD_FAILURE() << "no error line";
}

TEST(HookPreferencesSection, UpdateAsksToTurnOnOnlyWithTheTool) {
    for (const bool available : {true, false}) {
        SCOPED_TRACE(available);
        SectionRig rig({{entry("droid"), HookStatus::outdated()}}, available);
        auto* update = testing::button(rig.section, "Update");
        ASSERT_NE(update, nullptr);
        EXPECT_EQ(update->isEnabled(), available);
        // click() does nothing on a disabled button. With the tool the calls are "droid on" and
        // then "droid off", because no new status came in and the switch is still on; without it
        // only "droid off" is noted.
        update->click();
        rig.row(0).toggle().click(); // turning it off works either way
        EXPECT_EQ(rig.calls, (available ? std::vector<std::string>{"droid on", "droid off"}
                                        : std::vector<std::string>{"droid off"}));
    }
}

TEST(HookPreferencesSection, SwitchShowsTheStatusHandedInNotTheClick) {
    SectionRig rig({{entry("claude"), HookStatus::notInstalled()}}, true);
    rig.row(0).toggle().click();
    EXPECT_EQ(rig.calls, std::vector<std::string>{"claude on"});
    EXPECT_FALSE(rig.row(0).toggle().isChecked()); // nothing came back

    // A caller that hands in the new status at once.
    rig.section.set = [&rig](const HookCatalogEntry& e, bool on) {
        // setRows runs inside the switch's own click here, so a row has to cope with being updated
        // while it is still reporting that click.
        rig.section.setRows({{e, on ? HookStatus::installed(1) : HookStatus::notInstalled()}}, true);
    };
    rig.row(0).toggle().click();
    EXPECT_TRUE(rig.row(0).toggle().isChecked());
}

TEST(HookPreferencesSection, RowsKeepTheirOpenDisclosureAcrossUpdates) {
    SectionRig rig({{entry("claude"), HookStatus::notInstalled()}, {entry("codex"), HookStatus::notInstalled()}}, true);
    HookRow* claude = &rig.row(0);
    claude->changes().disclosure().click();
    EXPECT_TRUE(claude->changes().showsChanges());

    // The two rows trade places and get new statuses. Finding the same address at index 1 shows
    // that a row is matched by its entry, not by its position, which is what keeps its disclosure
    // open.
    rig.section.setRows({{entry("codex"), HookStatus::installed(1)}, {entry("claude"), HookStatus::unreadable()}}, true);
    ASSERT_EQ(rig.section.rows().size(), 2U);
    EXPECT_EQ(&rig.row(1), claude);
    EXPECT_TRUE(claude->changes().showsChanges());
    EXPECT_FALSE(claude->toggle().isEnabled());

    // A QPointer becomes null when its object is destroyed, whereas the plain pointer would
    // dangle. Settling first also covers a row whose deletion waits for the event loop.
    const QPointer<HookRow> gone = claude;
    rig.section.setRows({{entry("codex"), HookStatus::installed(1)}}, true);
    testing::settle();
    EXPECT_EQ(rig.section.rows().size(), 1U);
    EXPECT_TRUE(gone.isNull());
}

TEST(HookChanges, OpensOnASummaryAndTheTextTheInstallWrites) {
    testing::ensureApplication();
    for (const char* id : {"opencode", "claude"}) {
        SCOPED_TRACE(id);
        HookChanges changes(entry(id), installFolder);
        changes.show();
        EXPECT_EQ(changes.disclosure().text(), "Show what changes");
        EXPECT_FALSE(changes.preview().isVisible());
        changes.disclosure().click();
        EXPECT_TRUE(changes.preview().isVisible());
        EXPECT_TRUE(hasLabel(changes, HookRowRules::changeSummary(entry(id))));

        const QLabel& preview = changes.preview();
        EXPECT_EQ(preview.text().toStdString(), HookConfigEditor::preview(entry(id), installFolder));
        EXPECT_FALSE(preview.wordWrap());
        EXPECT_TRUE(preview.textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        // QFontInfo tells about the font really in use, while QFont would only repeat what was
        // asked for.
        EXPECT_TRUE(QFontInfo(preview.font()).fixedPitch());
    }
}

} // namespace
} // namespace velkaro
