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
// focus on the tab bar, and Tab from a tab's last control comes round to it. A control of a
// tab that Tab or Shift+Tab reaches is scrolled into sight, also from outside the tab's form
// (Shift+Tab from the tab bar reaches its last control). Enter and Return press the button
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
    // Shows the hub's tab.
    void followHub();
    void chosen(int index);
    void retitle();

    SettingsHub& hub_;
    std::optional<SettingsHub::Subscription> subscription_;
    bool following_ = false; // showing the hub's tab: no choice of the user's
};

} // namespace velkaro
