// The Shortcuts tab as pictures.
#include "PrefsShot.hpp"

#include "Shortcut/ShortcutSettings.hpp"
#include "UI/ShortcutPreferences.hpp"

#include <QPushButton>

namespace velkaro {
namespace {

using Mods = Shortcut::Modifiers;

constexpr std::int64_t ctrlOptCmd = Mods::control | Mods::option | Mods::command;

// Settings that show fixed values and change nothing.
class StillSettings final : public ShortcutSettings {
  public:
    StillSettings(ShortcutChoices choices, std::map<ShortcutAction, ShortcutProblem> problems)
        : choices_(std::move(choices)), problems_(std::move(problems)) {}
    Subscription subscribe(std::function<void()>) override { return 0; }
    void unsubscribe(Subscription) override {}
    [[nodiscard]] const ShortcutChoices& shortcutChoices() const override { return choices_; }
    [[nodiscard]] const std::map<ShortcutAction, ShortcutProblem>& shortcutProblems() const override {
        return problems_;
    }
    void setShortcut(const std::optional<Shortcut>&, ShortcutAction) override {}
    void resetShortcut(ShortcutAction) override {}
    void setShortcutRecording(bool) override {}

  private:
    ShortcutChoices choices_;
    std::map<ShortcutAction, ShortcutProblem> problems_;
};

const std::map<ShortcutAction, Shortcut> defaults{
    {ShortcutAction::toggle, Shortcut{8, Mods{ctrlOptCmd}, "C"}},
    {ShortcutAction::pauseOneHour, Shortcut{35, Mods{ctrlOptCmd}, "P"}},
};

} // namespace

std::vector<PrefsShot::Picture> PrefsShot::shortcutTab(double ratio) {
    std::vector<Picture> pictures;

    StillSettings idle({.recorded = {{ShortcutAction::toggle, Shortcut{40, Mods{ctrlOptCmd}, "K"}}},
                        .defaults = defaults},
                       {});
    ShortcutPreferences idleTab(idle, nullptr);
    pictures.push_back({"prefs-shortcuts-idle", shot(idleTab, width, ratio)});

    StillSettings recording({.defaults = defaults}, {});
    ShortcutPreferences recordingTab(recording, nullptr);
    recordingTab.recorder(ShortcutAction::toggle).field().click();
    pictures.push_back({"prefs-shortcuts-recording", shot(recordingTab, width, ratio)});

    StillSettings problem({.cleared = {ShortcutAction::pauseOneHour}, .defaults = defaults},
                          {{ShortcutAction::toggle, ShortcutProblem::needsModifier}});
    ShortcutPreferences problemTab(problem, nullptr);
    pictures.push_back({"prefs-shortcuts-problem", shot(problemTab, width, ratio)});
    return pictures;
}

} // namespace velkaro
