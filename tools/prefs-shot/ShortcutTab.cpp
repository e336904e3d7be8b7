// The Shortcuts tab as pictures.
#include "PrefsShot.hpp"

#include "Support/FakeShortcutSettings.hpp"
#include "UI/ShortcutPreferences.hpp"

#include <QPushButton>

namespace velkaro {
namespace {

using Mods = Shortcut::Modifiers;

// The flags are separate bits, so OR joins them into one mask; `all` further down adds shift to
// it.
constexpr std::int64_t ctrlOptCmd = Mods::control | Mods::option | Mods::command;

// Settings that show fixed values.
testing::FakeShortcutSettings still(ShortcutChoices choices, std::map<ShortcutAction, ShortcutProblem> problems = {}) {
    testing::FakeShortcutSettings settings;
    settings.choices = std::move(choices);
    settings.problems = std::move(problems);
    return settings;
}

// All three pictures share these defaults, so they differ only in what is recorded, cleared,
// refused or listening.
const std::map<ShortcutAction, Shortcut> defaults{
    {ShortcutAction::toggle, Shortcut{8, Mods{ctrlOptCmd}, "C"}},
    {ShortcutAction::pauseOneHour, Shortcut{35, Mods{ctrlOptCmd}, "P"}},
};

} // namespace

std::vector<PrefsShot::Picture> PrefsShot::shortcutTab(double ratio) {
    std::vector<Picture> pictures;

    // The longest a shortcut can be beside a short one.
    constexpr std::int64_t all = ctrlOptCmd | Mods::shift;
    // "Page Down" with four modifiers is the wide case, "K" with three the narrow one.
    auto idle = still({.recorded = {{ShortcutAction::toggle, Shortcut{40, Mods{ctrlOptCmd}, "K"}},
                                    {ShortcutAction::pauseOneHour, Shortcut{121, Mods{all}, "Page Down"}}},
                       .defaults = defaults});
    ShortcutPreferences idleTab(idle, nullptr);
    pictures.push_back({"prefs-shortcuts-idle", shot(idleTab, width, ratio)});

    auto recording = still({.defaults = defaults});
    ShortcutPreferences recordingTab(recording, nullptr);
    // The click has to come before the shot, because the image holds the state of the tab at that
    // moment.
    recordingTab.recorder(ShortcutAction::toggle).field().click();
    pictures.push_back({"prefs-shortcuts-recording", shot(recordingTab, width, ratio)});

    // The pause action is both cleared and given a default, so the picture shows how a cleared
    // shortcut looks when a default exists. The toggle action carries the problem.
    auto problem = still({.cleared = {ShortcutAction::pauseOneHour}, .defaults = defaults},
                         {{ShortcutAction::toggle, ShortcutProblem::needsModifier}});
    ShortcutPreferences problemTab(problem, nullptr);
    pictures.push_back({"prefs-shortcuts-problem", shot(problemTab, width, ratio)});
    return pictures;
}

} // namespace velkaro
