#pragma once

#include "UI/Model/LidClosedPreferencesRules.hpp"
#include "UI/PreferencesForm.hpp"

#include <QMessageBox>
#include <QPointer>

#include <array>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace velkaro {

// The "Battery and lid" tab: the battery limit (switch, stepper and what it means), what
// happens with the lid closed on battery (the helper with its state and buttons, its last
// error, staying awake, the display off and dimmed as the lid closes) and, while an older
// version's administrator entry is there, the way to remove it. Turning the limit off
// asks first, in a dialog whose "Keep the limit" is the default and Escape's answer.
class LidClosedPreferences final : public PreferencesForm {
  public:
    explicit LidClosedPreferences(SettingsHub& hub, QWidget* parent = nullptr);
    ~LidClosedPreferences() override;

    static constexpr const char* confirmTitle = "Let the battery run empty?";

    [[nodiscard]] QCheckBox& floorSwitch() { return *floor_; }
    [[nodiscard]] QSpinBox& floorStepper() { return *stepper_; }
    [[nodiscard]] QLabel& floorLabel() { return *floorLabel_; }
    // The confirmation dialog while it is open; null otherwise.
    [[nodiscard]] QMessageBox* confirmation() const { return confirmation_; }
    [[nodiscard]] QCheckBox& stayAwakeSwitch() { return *stayAwake_; }
    [[nodiscard]] QCheckBox& displayOffSwitch() { return *displayOff_; }
    [[nodiscard]] QCheckBox& dimSwitch() { return *dim_; }
    [[nodiscard]] QGroupBox& sudoersSection() { return *sudoers_; }
    // The helper block shown for `block`.
    [[nodiscard]] QWidget& helperBlock(LidClosedPreferencesRules::HelperBlock block) {
        return *blocks_.at(static_cast<std::size_t>(block));
    }

  protected:
    void refresh() override;

  private:
    void floorSection();
    void lidSection();
    void oldAdminEntrySection();
    [[nodiscard]] QWidget* helperBlocks(QWidget* parent);
    void confirmFloorOff();

    QCheckBox* floor_ = nullptr;
    QLabel* floorLabel_ = nullptr;
    QSpinBox* stepper_ = nullptr;
    QWidget* floorOn_ = nullptr;  // the explanation while the limit is on
    QWidget* floorOff_ = nullptr; // and while it is off
    QPointer<QMessageBox> confirmation_;
    std::array<QWidget*, 8> blocks_{}; // by `HelperBlock`
    QPushButton* notRespondingSettings_ = nullptr;
    QLabel* notAllowedYet_ = nullptr;
    QLabel* error_ = nullptr;
    QCheckBox* stayAwake_ = nullptr;
    QLabel* setUpFirst_ = nullptr;
    QCheckBox* displayOff_ = nullptr;
    QCheckBox* dim_ = nullptr;
    QLabel* dimExplanation_ = nullptr;
    QGroupBox* sudoers_ = nullptr;
};

} // namespace velkaro
