/*
 * Maps a panel action, by its kind, to a command call, followed for some kinds by opening the
 * settings, hiding the panel or opening a web address. Kinds that carry a choice, a rule or a
 * target do nothing when it is absent. A failed opening comes back through a callback, which turns
 * it into a line for the panel.
 */
#include "UI/Panel/PanelDispatcher.hpp"

#include "Models/AppVersion.hpp"
#include "UI/Panel/Model/PanelText.hpp"

#include <QDesktopServices>
#include <QString>

namespace velkaro {

PanelDispatcher::PanelDispatcher(PanelCommands& commands, std::shared_ptr<WindowVisibility::Holder> panel,
                                 OpenURL openURL, Tell tell)
    : commands_(commands), panel_(std::move(panel)), openURL_(std::move(openURL)), tell_(std::move(tell)) {
    // An empty `openURL` selects the desktop handler. It reports a failure before it returns, and
    // `notTaken` is the one reason it gives.
    if (!openURL_)
        openURL_ = [](const QUrl& url, const std::function<void(OpenFailure)>& failed) {
            if (!QDesktopServices::openUrl(url) && failed) failed(OpenFailure::notTaken);
        };
}

void PanelDispatcher::perform(const PanelAction& action, const std::function<void()>& openPreferences) {
    const auto open = [&](PreferencesTab tab) {
        commands_.setPreferencesTab(tab);
        // Without a callback the tab is still set, but no window is asked for.
        if (openPreferences) openPreferences();
    };
    using K = PanelAction::Kind;
    switch (action.kind()) {
    case K::pause:
        if (const auto choice = action.pauseChoice()) commands_.startPause(*choice);
        return;
    case K::stayReachable:
        if (const auto choice = action.reachableChoice()) commands_.startReachable(*choice);
        return;
    case K::setAgentRule:
        if (const auto rule = action.agentRule()) commands_.setRule(rule->rule, rule->agentID);
        return;
    case K::goToAgent:
        // The panel hides only if there is a target and `goToAgent` returns true; after a failed
        // jump it stays open.
        if (const auto target = action.goTo(); target && commands_.goToAgent(target->identity, std::nullopt)) {
            // The panel closes while the agent's application comes forward.
            if (panel_ && panel_->window) panel_->window->hide();
        }
        return;
    case K::allowHelperAgain:
        commands_.allowHelperAgain();
        return;
    case K::tryHelperAgain:
        commands_.repairHelper();
        return;
    case K::setUpLidClosed:
        open(PreferencesTab::lidClosed);
        return;
    case K::dismissLidClosedHint:
        commands_.setLidClosedHintDismissed(true);
        return;
    case K::resume:
        commands_.resumeNow();
        return;
    case K::stopReachable:
        commands_.stopReachable();
        return;
    case K::agentNotListed:
        commands_.setShowsOtherTools(true);
        open(PreferencesTab::agents);
        return;
    case K::openAgentSettings:
        open(PreferencesTab::agents);
        return;
    case K::dismissSleepNote:
        commands_.setSleepNote(std::nullopt);
        return;
    case K::openHelp: {
        const std::string_view help = AppLinks::help();
        const QUrl address(QString::fromUtf8(help.data(), static_cast<qsizetype>(help.size())));
        const std::string shown = PanelText::shownAddress(help);
        // Clears the earlier line before opening: the default opener fails within the call, so
        // clearing afterwards would wipe the new message.
        if (tell_) tell_(std::nullopt);
        // Captures copies, not `this`, because an opener may run the callback after `perform` has
        // returned.
        openURL_(address, [tell = tell_, shown](OpenFailure why) {
            if (tell) tell(PanelAttention{PanelAttention::Kind::openFailed, PanelText::nothingOpened(shown, why), {}});
        });
        return;
    }
    }
}

} // namespace velkaro
