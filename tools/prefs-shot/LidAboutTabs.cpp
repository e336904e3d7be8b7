// The Battery and lid and About tabs as pictures.
#include "PrefsShot.hpp"

#include "UI/AboutPreferences.hpp"
#include "UI/LidClosedPreferences.hpp"
#include "UI/Model/FakeSettingsHub.hpp"

namespace velkaro {
namespace {

using testing::FakeSettingsHub;

std::vector<PrefsShot::Picture> lidPictures(double ratio) {
    struct State {
        const char* name;
        HelperStatus status;
        HelperSetup setup;
        bool repairTried;
        bool floorOn;
        bool sensor;
        bool oldAdminEntry;
        std::optional<std::string> error;
    };
    // The four booleans are positional, in the order of the fields above. In the last row true,
    // false, true, false means: repair tried, battery floor off, sensor present, no old admin
    // entry. A new field between them shifts the meaning of the values after it without a compile
    // error if the types still fit.
    const State states[] = {
        {"prefs-lid-not-set-up", HelperStatus::notRegistered, HelperSetup::notSetUp, false, true, false, false,
         std::nullopt},
        {"prefs-lid-ready", HelperStatus::enabled, HelperSetup::ready, false, true, true, true, std::nullopt},
        {"prefs-lid-not-responding", HelperStatus::enabled, HelperSetup::notResponding, true, false, true, false,
         "The helper did not answer in time."},
    };
    std::vector<PrefsShot::Picture> pictures;
    for (const State& state : states) {
        FakeSettingsHub hub;
        hub.canSetUp = true;
        hub.helper = state.status;
        hub.setup = state.setup;
        hub.repairTried = state.repairTried;
        hub.settingsValue.batteryFloorEnabled = state.floorOn;
        // Set in all three states, also where the floor itself is off, so the pictures differ only
        // by the table's values.
        hub.settingsValue.batteryFloorPercent = 25;
        hub.settingsValue.dimAsLidCloses = false;
        hub.lidAngleSensor = state.sensor;
        hub.sudoersEntry = state.oldAdminEntry;
        hub.helperFailure = state.error;
        // Built after the hub is filled, so the tab finds the state complete from the start.
        LidClosedPreferences tab(hub);
        pictures.push_back({state.name, PrefsShot::shot(tab, PrefsShot::width, ratio)});
    }
    return pictures;
}

// The actions of an application installed from its package.
AboutPreferences::Actions installed() {
    // Only the install folder is filled in; the remaining members keep their defaults, which is
    // enough for a tab that is drawn and never clicked.
    AboutPreferences::Actions actions;
    actions.installedIn = "/opt/agent-zumbrel";
    return actions;
}

std::vector<PrefsShot::Picture> aboutPictures(double ratio) {
    std::vector<PrefsShot::Picture> pictures;
    {
        FakeSettingsHub hub;
        // Four agents with four different hook statuses, next to a helper that is ready: the mixed
        // counterpart to the picture below.
        hub.statuses = {{"claude", HookStatus::installed(1)},
                        {"codex", HookStatus::outdated()},
                        {"opencode", HookStatus::notInstalled()},
                        {"cursor", HookStatus::configMissing()}};
        hub.helper = HelperStatus::enabled;
        hub.setup = HelperSetup::ready;
        AboutPreferences tab(hub, installed());
        pictures.push_back({"prefs-about", PrefsShot::shot(tab, PrefsShot::width, ratio)});
    }
    {
        FakeSettingsHub hub; // no hooks, no helper: both steps done
        AboutPreferences tab(hub, installed());
        pictures.push_back({"prefs-about-done", PrefsShot::shot(tab, PrefsShot::width, ratio)});
    }
    return pictures;
}

} // namespace

// Returns three lid pictures, then two About pictures. The loop moves them out of a temporary
// vector, which lives until the loop ends.
std::vector<PrefsShot::Picture> PrefsShot::lidAndAboutTabs(double ratio) {
    std::vector<Picture> pictures = lidPictures(ratio);
    for (auto& picture : aboutPictures(ratio))
        pictures.push_back(std::move(picture));
    return pictures;
}

} // namespace velkaro
