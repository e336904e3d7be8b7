// The General, Notifications and Agents tabs as pictures.
#include "PrefsShot.hpp"

#include "UI/AgentPreferences.hpp"
#include "UI/AlertPreferences.hpp"
#include "UI/GeneralPreferences.hpp"
#include "UI/Model/FakeSettingsHub.hpp"
#include "UI/Panel/Model/PanelText.hpp"
#include "UI/Panel/Model/UserCalendar.hpp"

namespace velkaro {
namespace {

using testing::FakeSettingsHub;

constexpr Date sampleNow = 1800000000; // 08:00 UTC

// Makes one entry per id with nothing but the agent's id filled in; the other fields keep their
// defaults. An id given twice gives two entries.
HoldDecision openAgents(std::initializer_list<const char*> ids) {
    HoldDecision decision;
    for (const char* id : ids)
        decision.perAgent.emplace_back().reading.agentID = id;
    return decision;
}

// The id must be one the catalog has, because the result is dereferenced at once.
const HookCatalogEntry& entry(std::string_view id) { return *HookCatalog::entry(id); }

// The zone and locale are fixed instead of taken from the machine, so sampleNow - 900 reads as
// 07:45 wherever the pictures are made.
std::string timeOfDay(Date at) { return PanelText::time(at, UserCalendar{"UTC"}, UserLocale{"en_US"}); }

std::vector<PrefsShot::Picture> generalPictures(double ratio) {
    std::vector<PrefsShot::Picture> pictures;
    struct State {
        const char* name;
        LoginItemState login;
        std::optional<std::string> error;
    };
    const State states[] = {
        {"prefs-general", LoginItemState::on, std::nullopt},
        {"prefs-general-approval", LoginItemState::needsApproval, std::nullopt},
        {"prefs-general-unavailable", LoginItemState::unavailable, "Permission denied"},
    };
    for (const State& state : states) {
        // Each state gets a fresh hub, so nothing set for one picture carries over to the next.
        // The hub is filled before the tab is built on it and, being declared first, outlives it.
        FakeSettingsHub hub;
        hub.modeValue = AwakeMode::agentOpen;
        hub.settingsValue.waitingHold = 45; // no preset: it keeps an option of its own
        hub.settingsValue.stayAwakeForRemoteAccess = false;
        hub.login = state.login;
        hub.loginFailure = state.error;
        GeneralPreferences tab(hub);
        pictures.push_back({state.name, PrefsShot::shot(tab, PrefsShot::width, ratio)});
    }
    return pictures;
}

std::vector<PrefsShot::Picture> alertPictures(double ratio) {
    std::vector<PrefsShot::Picture> pictures;
    {
        FakeSettingsHub hub;
        hub.permission = NotificationPermission::denied;
        hub.noticeSettings = {.waiting = true, .finished = true, .onlyWhenAway = true};
        using Result = AgentNoticeHistory::Result;
        // Newest first, each entry with a different outcome, so one picture covers five of them:
        // still sending, sent but not allowed, skipped in front, sent without a banner, and
        // skipped as not active.
        hub.history.entries = {
            {"n5", sampleNow, "Claude Code is waiting for you", Result::sending()},
            {"n4", sampleNow - 240, "Codex finished", Result::sent(AgentNoticeDelivery::notAllowed)},
            {"skipped-2", sampleNow - 900, "An agent started to wait for you", Result::inFront()},
            {"n3", sampleNow - 1800, "2 agents finished", Result::sent(AgentNoticeDelivery::noBanner)},
            {"skipped-1", sampleNow - 3600, "An agent finished", Result::notActive()},
        };
        AlertPreferences tab(hub, nullptr, timeOfDay);
        pictures.push_back({"prefs-notifications-denied", PrefsShot::shot(tab, PrefsShot::width, ratio)});
    }
    {
        FakeSettingsHub hub;
        hub.permission = NotificationPermission::allowed;
        // Both notices are off while onlyWhenAway stays on, which shows that option with no notice
        // left for it to apply to.
        hub.noticeSettings = {.waiting = false, .finished = false, .onlyWhenAway = true};
        hub.settingsValue.batteryFloorEnabled = false;
        AlertPreferences tab(hub, nullptr, timeOfDay);
        pictures.push_back({"prefs-notifications-off", PrefsShot::shot(tab, PrefsShot::width, ratio)});
    }
    return pictures;
}

// One picture gathers the differing cases: "gemini" is open and has a rule, "amp" has a rule
// without being open, "user:aider" is the open agent for the name "aider", and "my-agent" is named
// but not open. The four hook statuses all differ.
PrefsShot::Picture agentPicture(double ratio) {
    FakeSettingsHub hub;
    hub.decisionValue = openAgents({"claude", "codex-desktop", "gemini", "user:aider"});
    hub.settingsValue.agentRules = {{"gemini", AgentRule::alwaysWorkingWhileOpen}, {"amp", AgentRule::ignore}};
    hub.settingsValue.userAgentNames = {"aider", "my-agent"};
    hub.statuses = {{"claude", HookStatus::installed(1)},
                    {"codex", HookStatus::notInstalled()},
                    {"opencode", HookStatus::outdated()},
                    {"cursor", HookStatus::configMissing()}};
    // Codex has an error besides its status. The path comes from the catalog, so the text follows
    // a change there.
    hub.errors = {{"codex", message(HookInstallError::notWritable, "~/" + entry("codex").configPath)}};
    AgentPreferences tab(hub);
    return {"prefs-agents", PrefsShot::shot(tab, PrefsShot::width, ratio)};
}

} // namespace

// Returns six pictures in a fixed order: three General, two Notifications, one Agents.
std::vector<PrefsShot::Picture> PrefsShot::generalTabs(double ratio) {
    std::vector<Picture> pictures = generalPictures(ratio);
    for (auto& picture : alertPictures(ratio))
        pictures.push_back(std::move(picture));
    pictures.push_back(agentPicture(ratio));
    return pictures;
}

} // namespace velkaro
