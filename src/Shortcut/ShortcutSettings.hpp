#pragma once

#include "Shortcut/Shortcut.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>

namespace velkaro {

// What the Shortcuts tab reads of the application's state and asks of it: plain values
// and commands, no Qt. The application implements it over its state hub; tests use a
// fake. Main thread only.
class ShortcutSettings {
  public:
    virtual ~ShortcutSettings() = default;

    using Subscription = std::size_t;
    // `changed` runs on the main thread after one or more of the values below changed,
    // once they hold their new values; several changes in one turn may come as one call.
    virtual Subscription subscribe(std::function<void()> changed) = 0;
    virtual void unsubscribe(Subscription subscription) = 0;

    [[nodiscard]] virtual const ShortcutChoices& shortcutChoices() const = 0;
    // No entry: no problem.
    [[nodiscard]] virtual const std::map<ShortcutAction, ShortcutProblem>& shortcutProblems() const = 0;

    // Records a shortcut for the action, or clears it (none), unless the shortcut is
    // refused; a refusal only sets the action's problem.
    virtual void setShortcut(const std::optional<Shortcut>& shortcut, ShortcutAction action) = 0;
    // Forgets what was recorded or cleared for the action: its default applies again.
    virtual void resetShortcut(ShortcutAction action) = 0;
    // True while a recorder listens for keys: no hot key is held and no problem shown
    // meanwhile; false puts both back.
    virtual void setShortcutRecording(bool recording) = 0;
};

} // namespace velkaro
