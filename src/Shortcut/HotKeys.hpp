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
    // refused registration leaves the action without one). True when the action now has
    // what was asked; with no shortcut it only removes and returns true. `onPress` runs on
    // the main thread at each press.
    virtual bool registerHotKey(const std::optional<Shortcut>& shortcut, ShortcutAction action,
                                std::function<void()> onPress) = 0;
    // Removes every hot key registered here; registering later works again.
    virtual void unregisterAll() = 0;
};

// Inert hot keys for a run that must not touch the desktop: registers nothing and reports
// success; knows no system shortcuts.
class NoHotKeys final : public HotKeyRegistering {
  public:
    [[nodiscard]] std::unordered_set<Shortcut::Keys> systemShortcuts() const override { return {}; }
    bool registerHotKey(const std::optional<Shortcut>&, ShortcutAction, std::function<void()>) override {
        return true;
    }
    void unregisterAll() override {}
};

} // namespace velkaro
