#pragma once

#include "UI/Model/SettingsHub.hpp"
#include "UI/TabOrder.hpp"

#include <QGroupBox>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QVBoxLayout;

namespace velkaro {

// A tab of the preferences: a form of grouped sections, one under the other, that scrolls
// vertically when it is higher than the tab. It follows the hub while it lives: every
// change the hub announces calls `refresh()`, and so does every command of the form after
// it asked the hub, so that what it shows is what the hub holds, never the user's click
// alone. Tab and Shift+Tab leave its scrolling to the window's `TabOrder`. Main thread
// only; the hub must outlive the form.
class PreferencesForm : public TabOrder::ScrollArea {
  public:
    ~PreferencesForm() override;
    PreferencesForm(const PreferencesForm&) = delete;
    PreferencesForm& operator=(const PreferencesForm&) = delete;

    // The height at which the whole form shows without scrolling, at `width`.
    [[nodiscard]] int fullHeight(int width);

    // The widget that holds the sections.
    [[nodiscard]] QWidget& form() { return *form_; }

  protected:
    PreferencesForm(SettingsHub& hub, QWidget* parent);

    // Shows the hub's values anew.
    virtual void refresh() = 0;
    // Starts following the hub; called by the concrete tab once it is built.
    void follow();

    // A new section below the others, with `header` as its title unless it is empty.
    [[nodiscard]] QGroupBox* addSection(const QString& header = {});
    // `section`, made elsewhere, below the others.
    void addSection(QGroupBox* section);
    // A section's rows, 8 pixels apart.
    [[nodiscard]] static QVBoxLayout& rows(QGroupBox& section);
    // An explanation under a control: the callout style in the secondary colour.
    [[nodiscard]] QLabel* explanation(const QString& text, QWidget* parent) const;
    // A pop-up picker in the body style, sized to its options. The mouse wheel over it
    // scrolls the form and never changes the choice.
    [[nodiscard]] static QComboBox* picker(QWidget* parent);
    // A switch with its title in the body style, added to `rows`. The user's change (a
    // click, a key, assistive technology's toggle) hands the new position to `ask`, then the
    // form shows what the hub holds; `refresh` shows its value with
    // `SettingsWidgets::showChecked`, which asks nothing.
    QCheckBox* addSwitch(QVBoxLayout& rows, QWidget* parent, const QString& title, std::function<void(bool on)> ask);

    SettingsHub& hub_;

  private:
    QWidget* form_;
    QVBoxLayout* sections_;
    std::optional<SettingsHub::Subscription> subscription_;
};

} // namespace velkaro
