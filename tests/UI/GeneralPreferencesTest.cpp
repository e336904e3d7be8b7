/*
 * Tests the general preferences tab against a fake hub that holds the settings and records the
 * requests it gets. One direction goes from a widget to the hub: a choice or click must store the
 * right value or leave the right call. The other goes from the hub to the widgets: after
 * `changed()` the tab must show the new state without asking for anything. Labels are compared as
 * whole sentences, so a change of wording in the tab has to be made here too.
 */
#include "UI/GeneralPreferences.hpp"

#include "Detection/Hooks/HookCatalog.hpp"
#include "PreferencesTabs.hpp"
#include "UI/Panel/Model/PanelText.hpp"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>

#include <regex>

namespace velkaro {
namespace {

using testing::choose;
using testing::hasLabel;
using testing::itemTexts;
using Rig = testing::TabRig<GeneralPreferences>;

const std::string startsAtLogin = "agent zumbrel starts when you log in, so it also runs after a restart of your computer.";
const std::string allowIt = "Allow agent zumbrel in your desktop's startup settings to open it at login.";
const std::string moveIt = "Install agent zumbrel from its package to use this.";

TEST(GeneralPreferences, DurationPickersOfferTheirValueAndThePresetsAndStoreTheChoice) {
    Rig rig;
    // 45 is not one of the nine presets, so the picker adds it as a tenth option, in its place
    // between 30 seconds and 1 minute.
    rig.hub.settingsValue.releaseAfterState = 45;
    rig.show();
    // The pickers are told apart by position alone: 0 stores `releaseAfterState` and 2 stores
    // `waitingHold`. Changing their order in the tab breaks these lookups.
    QComboBox& finishes = rig.tab->durationPicker(0);
    EXPECT_EQ(itemTexts(finishes),
              (std::vector<std::string>{"30 seconds", "45 seconds", "1 minute", "2 minutes", "3 minutes", "5 minutes",
                                        "10 minutes", "15 minutes", "20 minutes", "30 minutes"}));
    EXPECT_EQ(finishes.currentText(), "45 seconds");
    QComboBox& quiet = rig.tab->durationPicker(1);
    EXPECT_EQ(itemTexts(quiet), (std::vector<std::string>{"30 seconds", "1 minute", "2 minutes", "3 minutes",
                                                          "5 minutes", "10 minutes", "15 minutes", "20 minutes",
                                                          "30 minutes"}));
    EXPECT_EQ(quiet.currentText(), "5 minutes");

    choose(finishes, "1 minute");
    EXPECT_EQ(rig.hub.settingsValue.releaseAfterState, 60);
    EXPECT_EQ(finishes.count(), 9); // 45 seconds was the old value's own option
    EXPECT_EQ(finishes.currentText(), "1 minute");
    choose(rig.tab->durationPicker(2), "20 minutes");
    EXPECT_EQ(rig.hub.settingsValue.waitingHold, 1200);
    // 300 seconds are the 5 minutes that picker 1 showed, so the choices in the other two did not
    // spill over.
    EXPECT_EQ(rig.hub.settingsValue.releaseAfterActivity, 300);
}

// The tab names every agent that says when it finishes (those the hooks can tell of too) and
// the panel's menu by the name the panel gives it.
TEST(GeneralPreferences, TheWordsNameTheAgentsThatSayWhenTheyFinishAndThePanelsMenu) {
    Rig rig;
    rig.show();
    std::string texts;
    // The line break keeps the end of one label and the start of the next from running together
    // into a word that would hide a name.
    for (const QLabel* label : rig.tab->findChildren<QLabel*>())
        texts += label->text().toStdString() + "\n";
    // The names come from the catalog, so an agent added there must also be named in the tab's
    // text. The word boundaries keep a name inside a longer word from counting.
    for (const HookCatalogEntry& entry : HookCatalog::entries())
        EXPECT_TRUE(std::regex_search(texts, std::regex("\\b" + entry.displayName + "\\b")))
            << entry.displayName;
    // The menu's name is taken from the panel's own constant, so renaming it there fails here
    // unless the tab follows.
    EXPECT_NE(texts.find("\"" + std::string(PanelText::timerMenu) + "\" menu"), std::string::npos);
    EXPECT_EQ(texts.find("timer menu"), std::string::npos) << "a menu that nothing shows under that name";
}

TEST(GeneralPreferences, ModePickerSetsTheModeWhileEveryModeStaysExplained) {
    Rig rig;
    rig.show();
    QComboBox& mode = rig.tab->modePicker();
    EXPECT_EQ(itemTexts(mode), (std::vector<std::string>{"Always", "While an agent is open",
                                                         "While an agent is working"}));
    EXPECT_EQ(mode.currentText(), "While an agent is working");
    choose(mode, "Always");
    EXPECT_EQ(rig.hub.modeValue, AwakeMode::always);
    choose(mode, "While an agent is working");
    // One call for each choice and no more: showing the chosen mode must not send it to the hub
    // again.
    EXPECT_EQ(rig.hub.calls, (std::vector<std::string>{"setMode always", "setMode agentWorking"}));
    // The current mode is "While an agent is working" by now, yet all three explanations must be
    // there.
    for (const char* line :
         {"Always: your computer stays awake until you turn agent zumbrel off, even when no agent is open.",
          "While an agent is open: your computer stays awake as long as an agent is open, even when it is idle.",
          "While an agent is working: your computer stays awake only while an agent is working, and can sleep when every "
          "agent is idle."})
        EXPECT_TRUE(hasLabel(*rig.tab, line)) << line;
}

TEST(GeneralPreferences, LoginSectionShowsExactlyOneLineAndAnEarlierError) {
    struct Case {
        LoginItemState state;
        std::optional<std::string> error;
        bool on;
        bool enabled;
        std::string line;
    };
    // Waiting for approval is shown as on, since the user has already asked for it. Unavailable is
    // the one state that disables the switch, and an error is shown even then.
    const Case cases[] = {
        {LoginItemState::on, std::nullopt, true, true, startsAtLogin},
        {LoginItemState::off, "Permission denied", false, true, startsAtLogin},
        {LoginItemState::needsApproval, std::nullopt, true, true, allowIt},
        {LoginItemState::unavailable, "Permission denied", false, false, moveIt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line + (c.error ? " with an error" : ""));
        Rig rig;
        rig.hub.login = c.state;
        rig.hub.loginFailure = c.error;
        rig.show();
        QCheckBox& login = rig.tab->loginSwitch();
        EXPECT_EQ(login.text(), "Open agent zumbrel at login");
        EXPECT_EQ(login.isChecked(), c.on);
        EXPECT_EQ(login.isEnabled(), c.enabled);
        // Looks for all three lines each time, so a second line beside the right one fails.
        for (const std::string& line : {startsAtLogin, allowIt, moveIt})
            EXPECT_EQ(hasLabel(*rig.tab, line), line == c.line) << line;
        EXPECT_EQ(hasLabel(*rig.tab, "Permission denied"), c.error.has_value());

        login.click(); // a disabled switch cannot be changed
        // A click asks for the opposite of what is shown: false for on and for waiting for
        // approval, true for off.
        EXPECT_EQ(rig.hub.calls, c.enabled ? std::vector<std::string>{c.on ? "setOpenAtLogin false"
                                                                            : "setOpenAtLogin true"}
                                           : std::vector<std::string>{});
        // Qt flips the checkbox on a click by itself. The fake hub leaves `login` as it was, so
        // the tab has to set the check mark back to the hub's state.
        EXPECT_EQ(login.isChecked(), c.on); // the hub did not change it
    }
}

TEST(GeneralPreferences, LoginSectionFollowsTheHub) {
    Rig rig;
    rig.hub.login = LoginItemState::needsApproval;
    rig.show();
    EXPECT_TRUE(hasLabel(*rig.tab, allowIt));

    // The error has to appear together with the line for the new state, and the line for the old
    // state has to go.
    rig.hub.login = LoginItemState::off;
    rig.hub.loginFailure = "Read-only file system";
    rig.hub.changed();
    EXPECT_FALSE(rig.tab->loginSwitch().isChecked());
    EXPECT_TRUE(hasLabel(*rig.tab, startsAtLogin));
    EXPECT_FALSE(hasLabel(*rig.tab, allowIt));
    EXPECT_TRUE(hasLabel(*rig.tab, "Read-only file system"));
}

TEST(GeneralPreferences, SwitchesChangeTheHub) {
    Rig rig;
    rig.show();
    EXPECT_TRUE(rig.tab->reachableSwitch().isChecked());
    rig.tab->reachableSwitch().click();
    EXPECT_FALSE(rig.hub.settingsValue.stayAwakeForRemoteAccess);
    EXPECT_FALSE(rig.tab->reachableSwitch().isChecked());

    EXPECT_TRUE(rig.tab->menuBarSwitch().isChecked());
    rig.tab->menuBarSwitch().click();
    // Staying reachable is stored as part of the settings, while the menu bar icon has a request
    // of its own, so the two clicks leave different calls.
    EXPECT_EQ(rig.hub.calls, (std::vector<std::string>{"setSettings", "setShowMenuBarIcon false"}));
    EXPECT_FALSE(rig.tab->menuBarSwitch().isChecked());
}

TEST(GeneralPreferences, AssistiveTechnologysToggleChangesTheHubWhileShowingTheHubAsksNothing) {
    Rig rig;
    rig.hub.login = LoginItemState::needsApproval; // shown on: asking for it would register again
    rig.show();
    // Screen readers reach the checkbox through this interface. Its toggle action changes the
    // check mark without the `clicked` signal, so a tab that listened to clicks alone would miss
    // it.
    QAccessibleInterface* icon = QAccessible::queryAccessibleInterface(&rig.tab->menuBarSwitch());
    ASSERT_NE(icon, nullptr);
    ASSERT_NE(icon->actionInterface(), nullptr);
    icon->actionInterface()->doAction(QAccessibleActionInterface::toggleAction()); // never a click
    EXPECT_FALSE(rig.hub.menuBarIcon);
    EXPECT_FALSE(rig.tab->menuBarSwitch().isChecked());

    // Drops the call that the toggle made, so that whatever is recorded from here on comes from
    // the refresh.
    rig.hub.calls.clear();
    rig.hub.menuBarIcon = true;
    rig.hub.login = LoginItemState::off;
    rig.hub.settingsValue.stayAwakeForRemoteAccess = false;
    // All three switches have to change their check mark in this refresh. Each change also makes
    // Qt signal a toggle, and passing that on would send the hub's own state back to it as a
    // request.
    rig.hub.changed();
    EXPECT_TRUE(rig.tab->menuBarSwitch().isChecked());
    EXPECT_FALSE(rig.tab->loginSwitch().isChecked());
    // The message is built only when the check fails, so `front()` is not called on an empty list.
    EXPECT_TRUE(rig.hub.calls.empty()) << rig.hub.calls.front();
}

} // namespace
} // namespace velkaro
