// The settings window's content with each tab chosen.
#include "PrefsShot.hpp"

#include "Support/FakeShortcutSettings.hpp"
#include "UI/Model/FakeSettingsHub.hpp"
#include "UI/Panel/Model/PanelText.hpp"
#include "UI/Panel/Model/UserCalendar.hpp"
#include "UI/PreferencesView.hpp"

namespace velkaro {
namespace {

using Mods = Shortcut::Modifiers;

// 1800000000 seconds are 20833 days of 86400 seconds and 28800 seconds more, which is eight hours
// past midnight.
constexpr Date sampleNow = 1800000000; // 08:00 UTC

// The zone and locale are fixed, so the times in the pictures don't change with the machine that
// draws them.
std::string timeOfDay(Date at) { return PanelText::time(at, UserCalendar{"UTC"}, UserLocale{"en_US"}); }

// One set of sample values for every tab.
void sample(testing::FakeSettingsHub& hub, testing::FakeShortcutSettings& shortcuts) {
    hub.modeValue = AwakeMode::agentWorking;
    hub.login = LoginItemState::off;
    hub.canSetUp = true;
    hub.permission = NotificationPermission::allowed;
    // The newer notice stands first; the second is 600 seconds older, so its time is 07:50 UTC.
    hub.history.entries = {
        {"n2", sampleNow, "Claude Code is waiting for you",
         AgentNoticeHistory::Result::sent(AgentNoticeDelivery::delivered)},
        {"n1", sampleNow - 600, "Codex finished", AgentNoticeHistory::Result::inFront()},
    };
    // emplace_back returns the new element, so each pass adds one agent and sets nothing but its
    // id. The ids match the keys of the hook statuses below.
    for (const char* id : {"claude", "codex"})
        hub.decisionValue.perAgent.emplace_back().reading.agentID = id;
    hub.statuses = {{"claude", HookStatus::installed(1)}, {"codex", HookStatus::notInstalled()}};
    hub.helper = HelperStatus::notRegistered;
    hub.setup = HelperSetup::notSetUp;
    constexpr std::int64_t ctrlOptCmd = Mods::control | Mods::option | Mods::command;
    shortcuts.choices.defaults = {{ShortcutAction::toggle, Shortcut{8, Mods{ctrlOptCmd}, "C"}},
                                  {ShortcutAction::pauseOneHour, Shortcut{35, Mods{ctrlOptCmd}, "P"}}};
}

} // namespace

QImage PrefsShot::shot(PreferencesView& view, double ratio) {
    // Set before show(), so that the view is laid out as a shown widget without a window appearing
    // on the screen.
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    // The view keeps its own size here: 480 by 500 at ratio 2 gives an image of 960 by 1000
    // pixels.
    QImage image(static_cast<int>(view.width() * ratio), static_cast<int>(view.height() * ratio),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(view.palette().color(QPalette::Window));
    // DrawChildren alone leaves out the window background, which is why the image is filled with
    // the window colour first.
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

std::vector<PrefsShot::Picture> PrefsShot::windowTabs(double ratio) {
    const struct {
        PreferencesTab tab;
        const char* name;
    } tabs[] = {
        {PreferencesTab::general, "prefs-window-general"},   {PreferencesTab::alerts, "prefs-window-notifications"},
        {PreferencesTab::shortcuts, "prefs-window-shortcuts"}, {PreferencesTab::agents, "prefs-window-agents"},
        {PreferencesTab::lidClosed, "prefs-window-lid"},     {PreferencesTab::about, "prefs-window-about"},
    };
    std::vector<Picture> pictures;
    for (const auto& [tab, name] : tabs) {
        // Fresh settings for each tab keep one picture from affecting the next. They are declared
        // before the view, so they are destroyed after it.
        testing::FakeSettingsHub hub;
        testing::FakeShortcutSettings shortcuts;
        sample(hub, shortcuts);
        // The tab is chosen before the view is built, so the view starts on it and needs no click.
        hub.tab = tab;
        AboutPreferences::Actions about;
        about.installedIn = "/opt/agent-zumbrel";
        PreferencesView view({.hub = hub,
                              .shortcuts = shortcuts,
                              .keys = nullptr,
                              .about = std::move(about),
                              .timeOfDay = timeOfDay});
        pictures.push_back({name, shot(view, ratio)});
    }
    return pictures;
}

} // namespace velkaro
