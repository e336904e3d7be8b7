#pragma once

#include "UI/Panel/Model/OpenFailure.hpp"
#include "UI/PreferencesForm.hpp"

#include <QUrl>

#include <filesystem>
#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace velkaro {

// The "About" tab: the version and the update check, what the application does to the
// machine's sleep, the maker's site, help and contact, the setup again and quitting, and
// the steps that remove what the application put on the machine (the agents' hook lines,
// the helper), each with its button until it is done, then a done mark.
class AboutPreferences final : public PreferencesForm {
  public:
    // What the tab asks of the application beside the hub. Empty ones do nothing (and no
    // update check can start).
    struct Actions {
        std::function<bool()> canCheckForUpdates;
        // Brings the application to the front, then starts a check when it can.
        std::function<void()> checkForUpdates;
        std::function<void()> showSetup;
        // Shows the application's executable in the desktop's file manager.
        std::function<void()> showInFileManager;
        std::function<void()> quit;
        // Opens a web or mail address, and calls `failed` on the main thread, with why, when
        // nothing on the computer opened it; empty: the toolkit's way to the desktop's handler.
        std::function<void(const QUrl& address, std::function<void(OpenFailure)> failed)> open;
        // The folder the running program is installed in, named in the last removal step;
        // empty: the step names none.
        std::filesystem::path installedIn;
    };

    AboutPreferences(SettingsHub& hub, Actions actions, QWidget* parent = nullptr);

    // The maker's web site with the query naming where the visit came from; built once.
    [[nodiscard]] static const QUrl& builderURL();
    // The last removal step's help: where the program is installed (when known) and the
    // package manager's command that removes it, each on a line of its own.
    [[nodiscard]] static QString packageRemoval(const std::filesystem::path& installedIn);

    [[nodiscard]] QPushButton& updateButton() { return *update_; }
    [[nodiscard]] QLabel& hooksStepTitle() { return *hooksTitle_; }
    [[nodiscard]] QLabel& helperStepTitle() { return *helperTitle_; }
    // The steps' buttons; hidden once their step is done, when its done mark shows.
    [[nodiscard]] QPushButton& turnOffButton() { return *turnOff_; }
    [[nodiscard]] QPushButton& removeHelperButton() { return *removeHelper_; }
    [[nodiscard]] QWidget& hooksDone() { return *hooksDone_; }
    [[nodiscard]] QWidget& helperDone() { return *helperDone_; }
    // Says which address nothing opened; hidden until then.
    [[nodiscard]] QLabel& openFailure() { return *openFailure_; }

  protected:
    void refresh() override;

  private:
    void aboutSection();
    void helpSection();
    void removeSection();
    // A step: its title and help on the left, its button (or its done mark) on the right.
    // Returns the title; `helpLabel`, when given, receives the help's label.
    QLabel* step(QVBoxLayout& rows, QWidget* parent, const QString& help, QPushButton* action, QWidget** done,
                 QLabel** helpLabel = nullptr);
    void open(const QUrl& address);

    Actions actions_;
    QPushButton* update_ = nullptr;
    QLabel* hooksTitle_ = nullptr;
    QPushButton* turnOff_ = nullptr;
    QWidget* hooksDone_ = nullptr;
    QLabel* helperTitle_ = nullptr;
    QPushButton* removeHelper_ = nullptr;
    QWidget* helperDone_ = nullptr;
    QLabel* openFailure_ = nullptr;
};

} // namespace velkaro
