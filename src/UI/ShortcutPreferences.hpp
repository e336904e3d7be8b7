#pragma once

#include "Shortcut/ShortcutRecording.hpp"
#include "Shortcut/ShortcutSettings.hpp"
#include "UI/ShortcutRecorder.hpp"

#include <QString>
#include <QWidget>

#include <map>
#include <memory>

namespace velkaro {

// The Shortcuts tab: the section "Keyboard shortcuts" with one `ShortcutRecorder` per
// action, in the order of `allShortcutActions`, and a line on how to record. Each row shows
// the action's shortcut in force and its problem from `settings`, hands what is recorded
// or cleared to `settings.setShortcut`, offers the restore button exactly while the user's
// choice differs from the default (the action is recorded or cleared), and tells
// `settings.setShortcutRecording` when a recording starts and ends. The rows follow the
// changes `settings` announces. `settings` must outlive the tab. Main thread only.
class ShortcutPreferences final : public QWidget {
  public:
    ShortcutPreferences(ShortcutSettings& settings, std::shared_ptr<KeyTranslating> keys, QWidget* parent = nullptr);
    ~ShortcutPreferences() override;
    ShortcutPreferences(const ShortcutPreferences&) = delete;
    ShortcutPreferences& operator=(const ShortcutPreferences&) = delete;

    // The row's title: "Turn agent zumbrel on or off", "Pause for 1 hour".
    [[nodiscard]] static QString title(ShortcutAction action);
    [[nodiscard]] ShortcutRecorder& recorder(ShortcutAction action) { return *recorders_.at(action); }

  private:
    // Hands the settings' current values to the rows.
    void refresh();

    ShortcutSettings& settings_;
    std::map<ShortcutAction, ShortcutRecorder*> recorders_;
    ShortcutSettings::Subscription subscription_;
};

} // namespace velkaro
