/*
 * Builds a column with one recorder row per shortcut action and keeps the rows in step with the
 * settings. Input flows from a row's callbacks straight into the settings; values come back
 * through the subscription, which runs `refresh` to hand each row its shortcut, problem and reset
 * handler.
 */
#include "UI/ShortcutPreferences.hpp"

#include "UI/SettingsWidgets.hpp"

#include <QGroupBox>
#include <QVBoxLayout>

namespace velkaro {

ShortcutPreferences::ShortcutPreferences(ShortcutSettings& settings, std::shared_ptr<KeyTranslating> keys,
                                         QWidget* parent)
    : QWidget(parent), settings_(settings) {
    // The section style of the other tabs.
    auto* column = new QVBoxLayout(this);
    const int margin = SettingsWidgets::formMargin;
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(SettingsWidgets::sectionSpacing);

    QGroupBox* section = SettingsWidgets::section(QStringLiteral("Keyboard shortcuts"), this);
    section->setObjectName(QStringLiteral("keyboard-shortcuts"));
    auto* rows = static_cast<QVBoxLayout*>(section->layout());
    for (const ShortcutAction action : allShortcutActions) {
        // The rows' calls reach the settings, never this tab: a row ends its recording as it
        // goes, after the tab is gone.
        auto* recorder = new ShortcutRecorder(
            title(action), keys,
            [&settings, action](const std::optional<Shortcut>& shortcut) { settings.setShortcut(shortcut, action); },
            [&settings](bool recording) { settings.setShortcutRecording(recording); }, section);
        // `section` owns the row as its Qt parent; the map only finds it again by action.
        recorders_.emplace(action, recorder);
        rows->addWidget(recorder);
    }
    rows->addWidget(SettingsWidgets::secondaryText(
        QStringLiteral("The shortcuts work in every app. Click a field, then press the keys you want."),
        PanelFonts::Style::callout, section));
    column->addWidget(section);
    // Takes up the spare height, so that the section stays at the top of a tall tab.
    column->addStretch(1);

    // Subscribed once `recorders_` is filled, since `refresh` walks it; the direct call below
    // gives the rows their first values.
    subscription_ = settings_.subscribe([this] { refresh(); });
    refresh();
}

ShortcutPreferences::~ShortcutPreferences() {
    // The callback holds `this`, and the rows are destroyed only after this body, in the base
    // class: one still recording then calls the settings, which must no longer reach `refresh`.
    settings_.unsubscribe(subscription_);
}

QString ShortcutPreferences::title(ShortcutAction action) {
    switch (action) {
    case ShortcutAction::toggle:
        return QStringLiteral("Turn agent zumbrel on or off");
    case ShortcutAction::pauseOneHour:
        return QStringLiteral("Pause for 1 hour");
    }
    return {};
}

void ShortcutPreferences::refresh() {
    const ShortcutChoices& choices = settings_.shortcutChoices();
    const auto inForce = choices.shortcuts();
    const auto& problems = settings_.shortcutProblems();
    for (const auto& [action, recorder] : recorders_) {
        const auto shortcut = inForce.find(action);
        // An action without an entry gets nullopt, which its row shows as "Record shortcut".
        recorder->setShortcut(shortcut == inForce.end() ? std::nullopt : std::optional<Shortcut>(shortcut->second));
        const auto problem = problems.find(action);
        recorder->setProblem(problem == problems.end() ? std::nullopt
                                                       : std::optional<ShortcutProblem>(problem->second));
        // A cleared action counts as chosen too, so its default can still be restored.
        const bool chosen = choices.recorded.contains(action) || choices.cleared.contains(action);
        // The handler copies `action` and refers to the settings, not to this tab; an empty one
        // hides the row's restore button.
        if (chosen)
            recorder->setReset([&settings = settings_, action = action] { settings.resetShortcut(action); });
        else
            recorder->setReset({});
    }
}

} // namespace velkaro
