#pragma once

#include "Shortcut/ShortcutRecording.hpp"
#include "Shortcut/ShortcutSettings.hpp"
#include "UI/AboutPreferences.hpp"
#include "UI/AlertPreferences.hpp"
#include "UI/Model/SettingsHub.hpp"

#include <QString>
#include <QTabWidget>

#include <array>
#include <memory>
#include <optional>
#include <string_view>

namespace velkaro {

// The settings window's content: the six tabs in `PreferencesTab` order, each labelled with
// its text over its glyph, in the brand tint, at a fixed 480 × 500. The tab shown follows
// the hub's `preferencesTab` both ways, and the window's title is its label. Each time it
// comes on screen it shows the hub's tab and asks the hub to read anew what the tabs show
// (`refreshForPreferences`). The tab widget itself takes no focus: the window opens with the
// focus on the tab bar. Tab and Shift+Tab go through the bar and the shown tab's controls in
// their order on screen (`TabOrder`), from the last control round to the bar and back, and
// scroll the control they reach into sight with its ring. Ctrl+Tab and Ctrl+PageDown show the
// next tab, Ctrl+Shift+Tab and Ctrl+PageUp the previous one, round, wherever the focus is in
// the window (but in a shortcut field that records); the focus that was in the tab that
// goes moves to the bar. Enter and Return press the button
// that has the focus (a shortcut field too) as Space does. Each control that the keyboard
// gives the focus shows the focus ring (`FocusRing`). The hub, `shortcuts` and what the
// actions reach must outlive it. Main thread only.
class PreferencesView final : public QTabWidget {
  public:
    struct Parts {
        SettingsHub& hub;
        ShortcutSettings& shortcuts;
        std::shared_ptr<KeyTranslating> keys; // none: no key can be recorded
        AboutPreferences::Actions about;
        AlertPreferences::TimeOfDay timeOfDay = {};
    };

    static constexpr int windowWidth = 480;
    static constexpr int windowHeight = 500;

    explicit PreferencesView(Parts parts, QWidget* parent = nullptr);
    ~PreferencesView() override;
    PreferencesView(const PreferencesView&) = delete;
    PreferencesView& operator=(const PreferencesView&) = delete;

    // The tab's label and the name of its glyph.
    [[nodiscard]] static QString label(PreferencesTab tab);
    [[nodiscard]] static std::string_view symbol(PreferencesTab tab);

    [[nodiscard]] QWidget& page(PreferencesTab tab) { return *widget(static_cast<int>(tab)); }

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

  private:
    // Shows the tab `by` tabs on, round from the last to the first and back.
    void turn(int by);
    // Shows the hub's tab.
    void followHub();
    void chosen(int index);
    void retitle();

    SettingsHub& hub_;
    std::optional<SettingsHub::Subscription> subscription_;
    bool following_ = false; // showing the hub's tab: no choice of the user's
};

} // namespace velkaro
