/*
 * Lets the user choose which agent notifications to get, and shows why they cannot be delivered
 * and how the last ones went. The constructor builds the sections once, and refresh() then fills
 * them from the hub: the banner, the switches, the history and the safety note. A switch works the
 * other way, changing one field in a copy of the hub's notice settings and handing the copy back.
 * The history rows are not kept like the rest but rebuilt whenever the history differs from the
 * one shown.
 */
#include "UI/AlertPreferences.hpp"

#include "UI/Model/AlertPreferencesRules.hpp"
#include "UI/Panel/Model/PanelText.hpp"
#include "UI/Panel/Model/UserCalendar.hpp"
#include "UI/SettingsWidgets.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velkaro {
namespace {

namespace Rules = AlertPreferencesRules;
using SettingsWidgets::qt;
using Style = PanelFonts::Style;

constexpr int symbolSide = 14;

} // namespace

AlertPreferences::AlertPreferences(SettingsHub& hub, QWidget* parent, TimeOfDay timeOfDay)
    : PreferencesForm(hub, parent), timeOfDay_(std::move(timeOfDay)) {
    setObjectName(QStringLiteral("alert-preferences"));
    // A caller may pass its own way to write a time. The default looks up the calendar and locale
    // at each call instead of holding on to those of construction time.
    if (!timeOfDay_)
        timeOfDay_ = [](Date at) { return PanelText::time(at, UserCalendar::current(), UserLocale::current()); };
    // Both builders create widgets that refresh() uses without checking for null, so they run
    // before follow().
    deniedSection();
    noticeSections();
    follow();
}

void AlertPreferences::deniedSection() {
    denied_ = addSection();
    denied_->setObjectName(QStringLiteral("notifications-off"));
    auto* line = new QHBoxLayout();
    auto* texts = new QVBoxLayout();
    // Both texts are made now and share one place in the banner; refresh() shows the one that fits
    // the permission. Switching between them then needs no rebuilding.
    for (const NotificationPermission permission : {NotificationPermission::denied, NotificationPermission::noServer}) {
        auto* text = new SettingsWidgets::IconLabel(
            SettingsWidgets::symbol("bell.slash", symbolSide, SettingsWidgets::orange()),
            QSize(symbolSide, symbolSide), 6, qt(Rules::deniedText(permission)), SettingsWidgets::Tone::orange,
            denied_);
        (permission == NotificationPermission::denied ? deniedText_ : noServerText_) = text;
        texts->addWidget(text);
    }
    line->addLayout(texts, 1);
    openSettings_ = new QPushButton(QStringLiteral("Open Notification Settings"), denied_);
    openSettings_->setObjectName(QStringLiteral("open-notification-settings"));
    openSettings_->setFont(PanelFonts::font(Style::body));
    QObject::connect(openSettings_, &QPushButton::clicked, this, [this] { hub_.openNotificationSettings(); });
    line->addWidget(openSettings_, 0, Qt::AlignVCenter);
    rows(*denied_).addLayout(line);
}

// Builds a switch with its help below, grouped in a layout of its own so the two stay 4 apart
// whatever the spacing between groups. `change` is a plain function pointer, so the lambdas passed
// for it cannot capture anything; they get the settings as an argument.
QCheckBox* AlertPreferences::noticeToggle(QVBoxLayout& rows, QWidget* parent, const QString& title,
                                          const QString& help, void (*change)(AgentNoticeSettings&, bool)) {
    auto* lines = new QVBoxLayout();
    lines->setSpacing(4);
    QCheckBox* box = addSwitch(*lines, parent, title, [this, change](bool on) {
        // A fresh copy is taken at each click, so a switch writes its own field and keeps what the
        // others have set since the tab was built.
        AgentNoticeSettings notices = hub_.notices();
        change(notices, on);
        hub_.setNotices(notices);
    });
    lines->addWidget(explanation(help, parent));
    rows.addLayout(lines);
    return box;
}

void AlertPreferences::noticeSections() {
    QGroupBox* notify = addSection(QStringLiteral("Notify me when"));
    QVBoxLayout& notifyRows = rows(*notify);
    notifyRows.setSpacing(12);
    waiting_ = noticeToggle(
        notifyRows, notify, QStringLiteral("An agent is waiting for you"),
        QStringLiteral("You get a notification when an agent asks you a question or needs your permission."),
        [](AgentNoticeSettings& notices, bool on) { notices.waiting = on; });
    finished_ = noticeToggle(notifyRows, notify, QStringLiteral("An agent finished"),
                             QStringLiteral("You get a notification when an agent finishes its work."),
                             [](AgentNoticeSettings& notices, bool on) { notices.finished = on; });

    QGroupBox* away = addSection();
    onlyWhenAway_ = noticeToggle(rows(*away), away,
                                 QStringLiteral("Only notify when the agent's window is not in front"),
                                 QStringLiteral("You get no notification while you use the app the agent runs in."),
                                 [](AgentNoticeSettings& notices, bool on) { notices.onlyWhenAway = on; });

    history_ = addSection(QStringLiteral("Last notifications"));
    history_->setObjectName(QStringLiteral("last-notifications"));

    QGroupBox* safety = addSection();
    // Starts empty because its text depends on the battery floor setting; refresh() fills it in.
    safetyNote_ = explanation(QString(), safety);
    safetyNote_->setObjectName(QStringLiteral("safety-note"));
    rows(*safety).addWidget(safetyNote_);
}

void AlertPreferences::showHistory(const AgentNoticeHistory& history) {
    // An unchanged history keeps its rows, so a refresh for some other reason does not rebuild the
    // list.
    if (shownHistory_ == history) return;
    shownHistory_ = history;
    // Null until the first history is shown. The labels are children of this one widget, so
    // deleting it removes them all; hiding it first keeps the old rows from being drawn until the
    // event loop deletes them.
    if (entries_) {
        rows(*history_).removeWidget(entries_);
        entries_->hide();
        entries_->deleteLater();
    }
    entries_ = new QWidget(history_);
    auto* list = new QVBoxLayout(entries_);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(10);
    for (const AgentNoticeHistory::Entry& entry : history.entries) {
        auto* lines = new QVBoxLayout();
        lines->setSpacing(2);
        auto* top = new QHBoxLayout();
        top->addWidget(SettingsWidgets::text(qt(entry.title), Style::body, entries_), 1);
        auto* time = SettingsWidgets::secondaryText(qt(timeOfDay_(entry.at)), Style::body, entries_);
        // The time stays on one line while the title, which has the stretch, takes the remaining
        // width and wraps if it must.
        time->setWordWrap(false);
        top->addWidget(time, 0, Qt::AlignTop);
        lines->addLayout(top);
        lines->addWidget(SettingsWidgets::secondaryText(qt(entry.result.text()), Style::callout, entries_));
        list->addLayout(lines);
    }
    rows(*history_).addWidget(entries_);
    entries_->show(); // now, not on the next turn
}

void AlertPreferences::refresh() {
    const NotificationPermission permission = hub_.notificationPermission();
    denied_->setVisible(Rules::showsDeniedBanner(permission));
    // Exactly one of the two texts is set visible: noServer gets its own, and any other permission
    // gets the denied text. With a permission that needs no banner this does not matter, because
    // the hidden section hides both.
    deniedText_->setVisible(permission != NotificationPermission::noServer);
    noServerText_->setVisible(permission == NotificationPermission::noServer);
    openSettings_->setVisible(Rules::offersSettings(permission, hub_.canOpenNotificationSettings()));

    const AgentNoticeSettings& notices = hub_.notices();
    SettingsWidgets::showChecked(*waiting_, notices.waiting);
    SettingsWidgets::showChecked(*finished_, notices.finished);
    SettingsWidgets::showChecked(*onlyWhenAway_, notices.onlyWhenAway);
    // The switch is disabled but not cleared, so the stored choice still shows and is there when
    // the switch can be used again.
    onlyWhenAway_->setEnabled(Rules::onlyWhenAwayEnabled(notices));

    const AgentNoticeHistory& history = hub_.noticeHistory();
    // Hides the section with its title when there are no entries. showHistory() still runs after
    // it, so rows of an earlier history do not linger.
    history_->setVisible(!history.entries.empty());
    showHistory(history);

    // Set at each refresh because the note's wording depends on whether the battery floor is on, a
    // setting this tab has no switch for.
    safetyNote_->setText(qt(Rules::safetyNote(hub_.settings().batteryFloorEnabled)));
}

} // namespace velkaro
