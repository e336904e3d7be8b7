#pragma once

#include "UI/PreferencesForm.hpp"

#include <array>
#include <cstddef>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace velkaro {

// The "General" tab: when the computer is kept awake, staying reachable while plugged in, how
// long it stays awake after agents finish, go quiet or wait, opening at login and the
// menu-bar icon. Every value comes from the hub and every change goes to it at once.
class GeneralPreferences final : public PreferencesForm {
  public:
    explicit GeneralPreferences(SettingsHub& hub, QWidget* parent = nullptr);

    [[nodiscard]] QComboBox& modePicker() { return *mode_; }
    // The pickers of "After an agent finishes", "After other agents go quiet" and "While an
    // agent is waiting for you", in this order.
    [[nodiscard]] QComboBox& durationPicker(std::size_t row) { return *durations_.at(row); }
    [[nodiscard]] QCheckBox& reachableSwitch() { return *reachable_; }
    [[nodiscard]] QCheckBox& loginSwitch() { return *login_; }
    [[nodiscard]] QCheckBox& menuBarSwitch() { return *menuBar_; }

  protected:
    void refresh() override;

  private:
    void keepAwakeSection();
    void reachableSection();
    void durationSection();
    void loginSection();
    void menuBarSection();

    QComboBox* mode_ = nullptr;
    QCheckBox* reachable_ = nullptr;
    std::array<QComboBox*, 3> durations_{};
    QCheckBox* login_ = nullptr;
    std::array<QWidget*, 3> loginNotes_{}; // by `GeneralPreferencesRules::LoginNote`
    QLabel* loginError_ = nullptr;
    QCheckBox* menuBar_ = nullptr;
};

} // namespace velkaro
