#include "UI/Panel/PanelDispatcher.hpp"

#include "Models/AppVersion.hpp"
#include "UI/Panel/Model/PanelText.hpp"

#include "PanelTestKit.hpp"
#include "Support/QtApplication.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using testing::FakePanelCommands;

class PanelDispatcherTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::ensureApplication(); }

    // Performs `action` and notes, in order, the commands, the settings window's opening
    // and the addresses opened.
    std::vector<std::string> perform(const PanelAction& action) {
        // Clearing first means the result holds this action alone, even when one test performs
        // several.
        journal.clear();
        commands.journal = &journal;
        dispatcher.perform(action, [this] { journal.push_back("openPreferences"); });
        return journal;
    }

    FakePanelCommands commands;
    std::vector<std::string> journal;
    std::shared_ptr<WindowVisibility::Holder> panel = std::make_shared<WindowVisibility::Holder>();
    std::function<void(OpenFailure)> failOpening; // the last opening's failure, to run when the test says
    std::vector<std::optional<PanelAttention>> told;
    // Declared last because it is built from the commands and the panel holder, and its callbacks
    // use the journal, the failure and the told list.
    PanelDispatcher dispatcher{commands, panel,
                               [this](const QUrl& url, std::function<void(OpenFailure)> failed) {
                                   journal.push_back("open " + url.toString().toStdString());
                                   failOpening = std::move(failed);
                               },
                               [this](std::optional<PanelAttention> line) { told.push_back(std::move(line)); }};
};

TEST_F(PanelDispatcherTest, EveryActionReachesItsCommand) {
    // Tab numbers are taken from the enumeration, so reordering the tabs does not break the
    // expected strings.
    const std::string agents = std::to_string(static_cast<int>(PreferencesTab::agents));
    const std::string lidClosed = std::to_string(static_cast<int>(PreferencesTab::lidClosed));
    struct Case {
        PanelAction action;
        std::vector<std::string> journal;
    };
    // The journal shows choices as numbers: untilTomorrow as 2, twoHours as 1, ignore as 2. For an
    // agent only the first part of its identity, 42, appears.
    const Case cases[] = {
        {PanelAction::pause(PauseChoice::untilTomorrow), {"startPause 2"}},
        {PanelAction::stayReachable(ReachableChoice::twoHours), {"startReachable 1"}},
        {PanelAction::setAgentRule("codex", AgentRule::ignore), {"setRule 2 codex"}},
        {PanelAction::goToAgent({42, 1.5}, "Terminal"), {"goToAgent 42"}}, // no fallback application
        {PanelAction::allowHelperAgain(), {"allowHelperAgain"}},
        {PanelAction::tryHelperAgain(), {"repairHelper"}},
        {PanelAction::setUpLidClosed(), {"setPreferencesTab " + lidClosed, "openPreferences"}},
        {PanelAction::dismissLidClosedHint(), {"setLidClosedHintDismissed true"}},
        {PanelAction::resume(), {"resumeNow"}},
        {PanelAction::stopReachable(), {"stopReachable"}},
        // The other tools are shown, then the tab set, and only then the window opened.
        {PanelAction::agentNotListed(), {"setShowsOtherTools true", "setPreferencesTab " + agents, "openPreferences"}},
        {PanelAction::openAgentSettings(), {"setPreferencesTab " + agents, "openPreferences"}},
        {PanelAction::dismissSleepNote(), {"setSleepNote none"}},
        {PanelAction::openHelp(), {"open " + std::string(AppLinks::help())}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action.title());
        EXPECT_EQ(perform(c.action), c.journal);
    }
}

TEST_F(PanelDispatcherTest, GoingToAnAgentClosesThePanelOnlyWhenItsApplicationCameForward) {
    QWidget window;
    window.show();
    panel->window = &window;
    // The command is still sent, but with no application brought forward the panel must stay, or
    // the user would be left with neither.
    commands.hostFound = false;
    perform(PanelAction::goToAgent({42, 1.5}, "Terminal"));
    EXPECT_TRUE(window.isVisible());

    commands.hostFound = true;
    perform(PanelAction::goToAgent({42, 1.5}, "Terminal"));
    EXPECT_FALSE(window.isVisible());

    // A panel window that is gone is left alone.
    panel->window = nullptr;
    // The command goes out as before; the missing window only means there is nothing to close.
    EXPECT_EQ(perform(PanelAction::goToAgent({42, 1.5}, "Terminal")), std::vector<std::string>{"goToAgent 42"});
}

TEST_F(PanelDispatcherTest, HelpThatNothingOpenedIsSaidInThePanelUntilTheNextTry) {
    // The message names the address without its query and fragment, while the full address is the
    // one opened.
    const std::string site = QUrl(QString::fromStdString(std::string(AppLinks::help())))
                                 .adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment)
                                 .toString()
                                 .toStdString();
    EXPECT_EQ(site.find('?'), std::string::npos);
    const std::pair<OpenFailure, std::string> cases[] = {
        {OpenFailure::noOpener, "No program that opens web addresses is installed: install the xdg-utils package."},
        {OpenFailure::notTaken, "Set a default web browser in your desktop's settings."},
    };
    for (const auto& [why, missing] : cases) {
        SCOPED_TRACE(missing);
        told.clear();
        perform(PanelAction::openHelp()); // tried (again): the line goes while it opens
        // An empty std::function throws when called, so the test stops here if nothing was handed
        // to the opener.
        ASSERT_TRUE(failOpening);
        // On the second round this nullopt is what removes the message left by the first failure.
        EXPECT_EQ(told, (std::vector<std::optional<PanelAttention>>{std::nullopt}));
        failOpening(why);
        // This has to be an ASSERT, as the lines below index the second entry.
        ASSERT_EQ(told.size(), 2U);
        ASSERT_TRUE(told[1]);
        EXPECT_EQ(told[1]->kind, PanelAttention::Kind::openFailed);
        EXPECT_EQ(told[1]->text, "Nothing on this computer opened " + site + ". " + missing);
        // The message offers no button; the next try comes from the help action itself.
        EXPECT_TRUE(told[1]->actions.empty());
    }
}

} // namespace
} // namespace velkaro
