/*
 * Drives the notification preferences tab through a fake hub. A test puts state into the hub,
 * shows the tab, then reads its widgets or clicks them and looks at what reached the hub. Hub
 * state edited after the tab is built is followed by `changed()` before the widgets are read
 * again. The hub's `calls` list tells a widget that asked for something from one that merely
 * displayed a value.
 */
#include "UI/AlertPreferences.hpp"

#include "UI/Model/AlertPreferencesRules.hpp"

#include "PreferencesTabs.hpp"
#include "Support/ScopedTimeZone.hpp"
#include "UI/Panel/Model/PanelText.hpp"
#include "UI/Panel/Model/UserCalendar.hpp"

#include <QCheckBox>
#include <QLabel>

namespace velkaro {
namespace {

using testing::hasLabel;
using Rig = testing::TabRig<AlertPreferences>;
using Result = AgentNoticeHistory::Result;

TEST(AlertPreferences, OnlyWhenAwayIsDisabledWhileBothNoticesAreOffAndKeepsItsValue) {
    Rig rig;
    rig.hub.noticeSettings = {.waiting = false, .finished = false, .onlyWhenAway = true};
    rig.show();
    QCheckBox& away = rig.tab->onlyWhenAwaySwitch();
    EXPECT_EQ(away.text(), "Only notify when the agent's window is not in front");
    EXPECT_FALSE(away.isEnabled());
    EXPECT_TRUE(away.isChecked());
    // Qt ignores `click()` on a disabled checkbox, so the empty call list shows that the stored
    // true was left alone.
    away.click();
    EXPECT_TRUE(rig.hub.calls.empty());

    rig.tab->finishedSwitch().click();
    // The whole struct is compared, so switching one notice on must not alter `waiting` or the
    // disabled switch's value.
    EXPECT_EQ(rig.hub.noticeSettings, (AgentNoticeSettings{.waiting = false, .finished = true, .onlyWhenAway = true}));
    EXPECT_TRUE(away.isEnabled());
    EXPECT_TRUE(away.isChecked());
    away.click();
    EXPECT_FALSE(rig.hub.noticeSettings.onlyWhenAway);

    // With the last notice off the switch is disabled again, now unchecked: it keeps the latest
    // choice, false, not the true it started with.
    rig.tab->finishedSwitch().click();
    EXPECT_FALSE(away.isEnabled());
    EXPECT_FALSE(away.isChecked());
}

TEST(AlertPreferences, HistoryListsTheLastNoticesNewestFirstAndIsGoneWhenEmpty) {
    Rig rig;
    rig.show();
    EXPECT_FALSE(rig.tab->historySection().isVisibleTo(rig.tab.get()));
    EXPECT_EQ(rig.tab->historySection().title(), "Last notifications");

    // The entries are already newest first, 1800000000 being 3600 seconds after 1799996400, and
    // the tab has to keep that order.
    rig.hub.history.entries = {
        {"n2", 1800000000, "Codex finished", Result::sent(AgentNoticeDelivery::failed)},
        {"skipped-1", 1799996400, "An agent started to wait for you", Result::inFront()},
    };
    rig.hub.changed();
    ASSERT_TRUE(rig.tab->historySection().isVisibleTo(rig.tab.get()));
    const std::vector<std::string> shown = testing::labels(rig.tab->historySection());
    const std::vector<std::string> titlesAndResults{"Codex finished", "Not shown: the notification server did not take it",
                                                    "An agent started to wait for you",
                                                    "Not sent: you were in the agent's app"};
    // Keeps just the expected texts, in the order shown. Other labels drop out, while a missing,
    // repeated or misplaced text still makes the two lists differ.
    std::vector<std::string> found;
    for (const auto& text : shown)
        if (std::find(titlesAndResults.begin(), titlesAndResults.end(), text) != titlesAndResults.end())
            found.push_back(text);
    EXPECT_EQ(found, titlesAndResults);

    rig.hub.history.entries.clear();
    rig.hub.changed();
    EXPECT_FALSE(rig.tab->historySection().isVisibleTo(rig.tab.get()));
}

TEST(AlertPreferences, HistoryTimesAreInTheSystemZone) {
    testing::ensureApplication();
    // The zone must be set before the tab is built, because its labels are read with no refresh in
    // between. At UTC+5:30 the moment 1800000000 is 13:30, against 08:00 in UTC, so the two
    // expected labels cannot be equal.
    testing::ScopedTimeZone zone("Asia/Kolkata");
    testing::FakeSettingsHub hub;
    hub.history.entries = {{"n1", 1800000000, "Codex finished", Result::sending()}};
    AlertPreferences tab(hub);
    EXPECT_TRUE(hasLabel(tab, PanelText::time(1800000000, {"Asia/Kolkata"}, UserLocale::current())));
    EXPECT_FALSE(hasLabel(tab, PanelText::time(1800000000, {"UTC"}, UserLocale::current())));
}

TEST(AlertPreferences, SafetyNoteFollowsTheBatteryLimitAtOnce) {
    Rig rig;
    rig.show();
    EXPECT_EQ(rig.tab->safetyNote().text().toStdString(), AlertPreferencesRules::safetyNote(true));
    rig.hub.settingsValue.batteryFloorEnabled = false;
    rig.hub.changed();
    EXPECT_EQ(rig.tab->safetyNote().text().toStdString(), AlertPreferencesRules::safetyNote(false));
}

TEST(AlertPreferences, BannerShowsOnlyWhileRefusedAndOffersTheSettingsOnlyWhereFound) {
    const std::string off = "Notifications are off for agent zumbrel in your desktop's notification settings";
    const std::string noServer = "No notification server answered, so agent zumbrel cannot show notifications";
    struct Case {
        const char* name;
        NotificationPermission permission;
        bool settingsFound;
        std::string text; // empty: no banner
        bool button;
    };
    const Case cases[] = {
        {"allowed", NotificationPermission::allowed, true, "", false},
        {"refused, with a settings program", NotificationPermission::denied, true, off, true},
        {"refused, without one", NotificationPermission::denied, false, off, false},
        {"no server: no settings page mends it", NotificationPermission::noServer, true, noServer, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.hub.permission = c.permission;
        rig.hub.notificationSettingsFound = c.settingsFound;
        rig.show();
        EXPECT_EQ(rig.tab->deniedBanner().isVisibleTo(rig.tab.get()), !c.text.empty());
        // Both sentences are looked for in each case, so a banner with the wrong one fails. An
        // empty `c.text` equals neither, so neither may appear.
        for (const std::string& text : {off, noServer})
            EXPECT_EQ(hasLabel(*rig.tab, text), text == c.text) << text;
        QAbstractButton* open = testing::button(*rig.tab, "Open Notification Settings");
        ASSERT_EQ(open != nullptr, c.button);
        // The assertion above has stopped any mismatch, so a null button here is what the case
        // expects.
        if (!open) continue;
        open->click();
        EXPECT_EQ(rig.hub.calls, std::vector<std::string>{"openNotificationSettings"});
    }
}

} // namespace
} // namespace velkaro
