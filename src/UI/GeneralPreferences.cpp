/*
 * Builds the form's sections and keeps their controls in step with the settings hub. `refresh`
 * uses the widgets the section methods create, so all of them are built before `follow()` is
 * called. A user's choice goes to the hub first, through a setter of its own or as a changed copy
 * of the whole DetectionSettings. The mode and duration pickers then call `refresh`, so they show
 * what the hub holds rather than what was clicked.
 */
#include "UI/GeneralPreferences.hpp"

#include "UI/Model/GeneralPreferencesRules.hpp"
#include "UI/Panel/Model/PanelText.hpp"
#include "UI/SettingsWidgets.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velkaro {
namespace {

namespace Rules = GeneralPreferencesRules;
using SettingsWidgets::qt;
using Style = PanelFonts::Style;

// A column of lines `spacing` pixels apart, added to `rows`.
QVBoxLayout& column(QVBoxLayout& rows, int spacing) {
    // `rows` takes ownership of the new layout, so the returned reference is good for as long as
    // `rows` keeps it.
    auto* lines = new QVBoxLayout();
    lines->setSpacing(spacing);
    rows.addLayout(lines);
    return *lines;
}

// Lists `seconds` among its options (rebuilding them only when they differ) and selects it.
void showDuration(QComboBox& picker, double seconds) {
    const std::vector<double> options = Rules::durationOptions(seconds);
    // The count is compared first, so the loop meets an item for each option. Comparing doubles
    // exactly works because the items hold the very values that were put in as options.
    bool same = static_cast<std::size_t>(picker.count()) == options.size();
    for (std::size_t i = 0; same && i < options.size(); ++i)
        same = picker.itemData(static_cast<int>(i)).toDouble() == options[i];
    if (!same) {
        picker.clear();
        for (const double option : options)
            picker.addItem(qt(Rules::durationText(option)), option);
    }
    // Items are added in the order of `options`, so a position there is also the item's index.
    const auto at = std::find(options.begin(), options.end(), seconds);
    picker.setCurrentIndex(static_cast<int>(at - options.begin()));
}

} // namespace

GeneralPreferences::GeneralPreferences(SettingsHub& hub, QWidget* parent) : PreferencesForm(hub, parent) {
    setObjectName(QStringLiteral("general-preferences"));
    keepAwakeSection();
    reachableSection();
    durationSection();
    loginSection();
    menuBarSection();
    follow();
}

void GeneralPreferences::keepAwakeSection() {
    QGroupBox* section = addSection(QStringLiteral("Keep your computer awake"));
    QVBoxLayout& lines = rows(*section);
    mode_ = picker(section);
    mode_->setObjectName(QStringLiteral("mode"));
    mode_->setAccessibleName(QStringLiteral("Keep your computer awake")); // the header names it on screen
    for (const AwakeMode mode : allAwakeModes)
        mode_->addItem(qt(Rules::modeTitle(mode)));
    // `activated` comes from the user's choice, not from the setCurrentIndex in `refresh`, so
    // showing a mode does not send it back to the hub. The index is a position in `allAwakeModes`,
    // the order in which the items were added.
    QObject::connect(mode_, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || static_cast<std::size_t>(index) >= allAwakeModes.size()) return;
        hub_.setMode(allAwakeModes[static_cast<std::size_t>(index)]);
        refresh();
    });
    lines.addWidget(mode_, 0, Qt::AlignLeft);
    QVBoxLayout& explanations = column(lines, 6);
    for (const AwakeMode mode : allAwakeModes)
        explanations.addWidget(explanation(qt(Rules::modeExplanation(mode)), section));
}

void GeneralPreferences::reachableSection() {
    QGroupBox* section = addSection();
    QVBoxLayout& lines = rows(*section);
    reachable_ = addSwitch(lines, section, QStringLiteral("Stay reachable while plugged in"), [this](bool on) {
        // The hub takes the settings as a whole. They are copied at the click, not when the form
        // is built, so that changes made to other fields since then are kept.
        DetectionSettings settings = hub_.settings();
        settings.stayAwakeForRemoteAccess = on;
        hub_.setSettings(std::move(settings));
    });
    // The menu by the name the panel gives it (its tool tip and spoken name).
    lines.addWidget(explanation(
        QStringLiteral(
            "This is for Claude Code Remote Control, which sends messages from your phone to an agent on "
            "your computer. While your computer is plugged in and Remote Control is on, your computer stays "
            "awake, even when no agent is working. On battery, choose a \"Stay reachable\" time in the "
            "panel's \"%1\" menu to keep your computer awake for a set time.")
            .arg(qt(PanelText::timerMenu)),
        section));
}

// Builds a title, a picker and a help line for each entry of `Rules::durationRows`. The pickers
// start empty: `showDuration` fills them on a refresh, as their options depend on the current
// value.
void GeneralPreferences::durationSection() {
    QGroupBox* section = addSection(QStringLiteral("How long your computer stays awake"));
    QVBoxLayout& lines = rows(*section);
    lines.setSpacing(14);
    for (std::size_t i = 0; i < Rules::durationRows.size(); ++i) {
        const Rules::DurationRow& row = Rules::durationRows[i];
        QVBoxLayout& duration = column(lines, 4);
        auto* line = new QHBoxLayout();
        auto* title = SettingsWidgets::text(qt(row.title), Style::body, section);
        QComboBox* box = picker(section);
        box->setObjectName(QStringLiteral("duration-%1").arg(i));
        box->setAccessibleName(qt(row.title));
        title->setBuddy(box);
        line->addWidget(title, 1);
        line->addWidget(box);
        duration.addLayout(line);
        duration.addWidget(explanation(qt(row.help), section));
        // `row.seconds` points to a member of DetectionSettings, so the same handler serves each
        // row. It is copied into the lambda, like `box`, because both names are gone by the time
        // of a click.
        QObject::connect(box, &QComboBox::activated, this, [this, box, field = row.seconds](int index) {
            DetectionSettings settings = hub_.settings();
            // The item's data holds the seconds themselves, so the displayed text is never parsed.
            settings.*field = box->itemData(index).toDouble();
            hub_.setSettings(std::move(settings));
            refresh();
        });
        // Kept at the row's own index, by which `refresh` pairs the picker with its field.
        durations_[i] = box;
    }
}

void GeneralPreferences::loginSection() {
    QGroupBox* section = addSection();
    QVBoxLayout& lines = rows(*section);
    login_ = addSwitch(lines, section, QStringLiteral("Open agent zumbrel at login"),
                       [this](bool on) { hub_.setOpenAtLogin(on); });

    using Note = Rules::LoginNote;
    // The enum's value is the index, and `refresh` picks the note to show by it. A new LoginNote
    // needs its widget here, before the loop below adds them all to the layout.
    loginNotes_[static_cast<std::size_t>(Note::startsAtLogin)] = explanation(qt(Rules::text(Note::startsAtLogin)), section);
    // The autostart entry is written here and needs nobody's approval: this note has no
    // place to send the user to.
    loginNotes_[static_cast<std::size_t>(Note::needsApproval)] = explanation(qt(Rules::text(Note::needsApproval)), section);
    loginNotes_[static_cast<std::size_t>(Note::moveToApplications)] =
        explanation(qt(Rules::text(Note::moveToApplications)), section);
    for (QWidget* note : loginNotes_)
        lines.addWidget(note);
    // Starts empty; `refresh` fills it and decides whether it is seen.
    loginError_ = SettingsWidgets::errorLine(QString(), section);
    loginError_->setObjectName(QStringLiteral("login-error"));
    lines.addWidget(loginError_);
}

void GeneralPreferences::menuBarSection() {
    QGroupBox* section = addSection();
    QVBoxLayout& lines = rows(*section);
    menuBar_ = addSwitch(lines, section, QStringLiteral("Show agent zumbrel in the tray"),
                         [this](bool on) { hub_.setShowMenuBarIcon(on); });
    lines.addWidget(explanation(
        QStringLiteral("When hidden, open agent zumbrel again from your applications menu to see this window."),
        section));
}

// Sets every control from the hub, whichever value changed, so it can run at any time after the
// sections are built.
void GeneralPreferences::refresh() {
    // The position in `allAwakeModes` is the item's index in the picker.
    const auto mode = std::find(allAwakeModes.begin(), allAwakeModes.end(), hub_.mode());
    mode_->setCurrentIndex(static_cast<int>(mode - allAwakeModes.begin()));

    const DetectionSettings& settings = hub_.settings();
    SettingsWidgets::showChecked(*reachable_, settings.stayAwakeForRemoteAccess);
    // `durations_` and `Rules::durationRows` must be equally long, since one index serves both: a
    // picker that was never created would be a null pointer here.
    for (std::size_t i = 0; i < durations_.size(); ++i)
        showDuration(*durations_[i], settings.*(Rules::durationRows[i].seconds));

    const LoginItemState login = hub_.loginItem();
    SettingsWidgets::showChecked(*login_, Rules::loginSwitchOn(login));
    login_->setEnabled(Rules::loginSwitchEnabled(login));
    // One note is visible at a time: if the rules pick the note with value 1, widget 1 is shown
    // and the others are hidden.
    const auto shown = static_cast<std::size_t>(Rules::loginNote(login));
    for (std::size_t i = 0; i < loginNotes_.size(); ++i)
        loginNotes_[i]->setVisible(i == shown);
    const std::optional<std::string>& error = hub_.loginItemError();
    // Without an error the text is cleared as well as hidden, so that no old message stays in the
    // label.
    loginError_->setText(error ? qt(*error) : QString());
    loginError_->setVisible(error.has_value());

    SettingsWidgets::showChecked(*menuBar_, hub_.showMenuBarIcon());
}

} // namespace velkaro
