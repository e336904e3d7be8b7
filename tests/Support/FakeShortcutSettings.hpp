#pragma once

#include "Shortcut/ShortcutSettings.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velkaro::testing {

// Shortcut settings that note every command ("recording true", "set toggle Ctrl+Alt+Super+K",
// "set toggle -", "reset toggle") and answer as the application does in short: a shortcut
// without Ctrl, Alt or Super is refused with `needsModifier`, a reserved text with
// `usedBySystem`, anything else is recorded; listeners are told at once after a change.
class FakeShortcutSettings final : public ShortcutSettings {
  public:
    Subscription subscribe(std::function<void()> changed) override {
        listeners_.emplace(next_, std::move(changed));
        return next_++;
    }
    void unsubscribe(Subscription subscription) override { listeners_.erase(subscription); }

    [[nodiscard]] const ShortcutChoices& shortcutChoices() const override { return choices; }
    [[nodiscard]] const std::map<ShortcutAction, ShortcutProblem>& shortcutProblems() const override {
        return problems;
    }

    void setShortcut(const std::optional<Shortcut>& shortcut, ShortcutAction action) override {
        calls.push_back("set " + std::string(rawValue(action)) + " " + (shortcut ? shortcut->text() : "-"));
        handed = shortcut;
        if (shortcut) {
            const auto modifiers = shortcut->modifiers;
            if (!modifiers.contains(Shortcut::Modifiers::control) && !modifiers.contains(Shortcut::Modifiers::option) &&
                !modifiers.contains(Shortcut::Modifiers::command))
                return refuse(action, ShortcutProblem::needsModifier);
            if (ShortcutRules::reserved().contains(shortcut->text()))
                return refuse(action, ShortcutProblem::usedBySystem);
            choices.recorded[action] = *shortcut;
            choices.cleared.erase(action);
        } else {
            choices.recorded.erase(action);
            choices.cleared.insert(action);
        }
        problems.erase(action);
        changed();
    }
    void resetShortcut(ShortcutAction action) override {
        calls.push_back("reset " + std::string(rawValue(action)));
        choices.recorded.erase(action);
        choices.cleared.erase(action);
        changed();
    }
    void setShortcutRecording(bool recording) override {
        calls.push_back(recording ? "recording true" : "recording false");
    }

    // Tells the listeners, as the application does after a change.
    void changed() {
        const auto listeners = listeners_;
        for (const auto& [id, listener] : listeners)
            listener();
    }
    [[nodiscard]] std::size_t listenerCount() const { return listeners_.size(); }

    ShortcutChoices choices;
    std::map<ShortcutAction, ShortcutProblem> problems;
    std::vector<std::string> calls;
    std::optional<Shortcut> handed; // the last shortcut handed to `setShortcut`

  private:
    void refuse(ShortcutAction action, ShortcutProblem problem) {
        problems[action] = problem;
        changed();
    }

    std::map<Subscription, std::function<void()>> listeners_;
    Subscription next_ = 0;
};

} // namespace velkaro::testing
