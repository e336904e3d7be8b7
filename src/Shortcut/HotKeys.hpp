#pragma once

#include "Shortcut/Shortcut.hpp"

#include <functional>
#include <optional>
#include <unordered_set>

namespace velkaro {

// The system-wide hot keys of the application, one per action at most. Main thread only.
class HotKeyRegistering {
  public:
    virtual ~HotKeyRegistering() = default;
    // The key combinations of the system's own enabled shortcuts; empty when unknown.
    [[nodiscard]] virtual std::unordered_set<Shortcut::Keys> systemShortcuts() const = 0;
    // Makes `shortcut` the action's only hot key, removing its earlier one first (so a
    // refused registration leaves the action without one). `answered` runs on the main
    // thread, at once or later, with whether the action now has what was asked; with no
    // shortcut it only removes and answers true. Answers come in the order asked. `onPress`
    // runs on the main thread at each press.
    virtual void registerHotKey(const std::optional<Shortcut>& shortcut, ShortcutAction action,
                                std::function<void()> onPress, std::function<void(bool)> answered) = 0;
    // Removes every hot key registered here; registering later works again.
    virtual void unregisterAll() = 0;
};

// Inert hot keys for a run that must not touch the desktop: registers nothing and reports
// success; knows no system shortcuts.
class NoHotKeys final : public HotKeyRegistering {
  public:
    [[nodiscard]] std::unordered_set<Shortcut::Keys> systemShortcuts() const override { return {}; }
    void registerHotKey(const std::optional<Shortcut>&, ShortcutAction, std::function<void()>,
                        std::function<void(bool)> answered) override {
        if (answered) answered(true);
    }
    void unregisterAll() override {}
};

} // namespace velkaro
