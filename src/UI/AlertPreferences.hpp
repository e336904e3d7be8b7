#pragma once

#include "Platform/Clocks.hpp"
#include "UI/PreferencesForm.hpp"

#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace velkaro {

// The "Notifications" tab: which agent notices are posted and whether they wait until
// the user is away from the agent's window, a banner with the way to the desktop's
// settings while notifications are refused, the last notices with what became of each,
// and the note on the safety notifications that have no switch.
class AlertPreferences final : public PreferencesForm {
  public:
    // A notice's time as the history shows it.
    using TimeOfDay = std::function<std::string(Date)>;

    // `timeOfDay` empty: the short time style of the user's locale, in the system's time
    // zone as it is at each showing.
    explicit AlertPreferences(SettingsHub& hub, QWidget* parent = nullptr, TimeOfDay timeOfDay = {});

    [[nodiscard]] QGroupBox& deniedBanner() { return *denied_; }
    [[nodiscard]] QCheckBox& waitingSwitch() { return *waiting_; }
    [[nodiscard]] QCheckBox& finishedSwitch() { return *finished_; }
    [[nodiscard]] QCheckBox& onlyWhenAwaySwitch() { return *onlyWhenAway_; }
    [[nodiscard]] QGroupBox& historySection() { return *history_; }
    [[nodiscard]] QLabel& safetyNote() { return *safetyNote_; }

  protected:
    void refresh() override;

  private:
    void deniedSection();
    void noticeSections();
    // A switch with its help line below it, added to `rows`; a click hands the switches, with
    // this one changed by `change`, to the hub.
    QCheckBox* noticeToggle(QVBoxLayout& rows, QWidget* parent, const QString& title, const QString& help,
                            void (*change)(AgentNoticeSettings&, bool));
    void showHistory(const AgentNoticeHistory& history);

    TimeOfDay timeOfDay_;
    QGroupBox* denied_ = nullptr;
    QWidget* deniedText_ = nullptr;
    QWidget* noServerText_ = nullptr;
    QPushButton* openSettings_ = nullptr;
    QCheckBox* waiting_ = nullptr;
    QCheckBox* finished_ = nullptr;
    QCheckBox* onlyWhenAway_ = nullptr;
    QGroupBox* history_ = nullptr;
    QWidget* entries_ = nullptr;
    std::optional<AgentNoticeHistory> shownHistory_;
    QLabel* safetyNote_ = nullptr;
};

} // namespace velkaro
