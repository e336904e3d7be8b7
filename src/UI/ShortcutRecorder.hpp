#pragma once

#include "Shortcut/Shortcut.hpp"
#include "Shortcut/ShortcutRecording.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;
class QLabel;
class QPushButton;
class QToolButton;

namespace velkaro {

// One row of the Shortcuts tab: the title, a button that removes the shortcut, a button
// that restores the default (both named with the row's title, as every row has them), and
// the field that shows the shortcut in force and records a new one (named as the row's
// shortcut, its keys told as its value and description); under them, in orange,
// why the shortcut is not in force. The row shows what it is handed and keeps no shortcut of
// its own: what the user records goes to `set`, and comes back through `setShortcut` once
// the application has taken it.
//
// Clicking the field starts a recording: `setRecording(true)`, then the row grabs the
// keyboard (where the platform shows windows), so that every key press on the display comes
// to the application, also one that another program holds as its hot key; every key press
// and shortcut override of the application is taken and swallowed, so that no window or
// shortcut of the application sees it. The grab ends with the recording. The next press
// with a key text ends the recording with that shortcut; Delete or Forward Delete alone
// ends it clearing the shortcut, Escape alone ends it with no change, a key without text (a
// modifier, the keypad) is passed over. A second click on the field, a window of the
// application losing activation and the row being hidden or destroyed also end it. Every
// end calls `setRecording(false)`, before anything is handed to `set`. Main thread only.
class ShortcutRecorder final : public QWidget {
  public:
    using Set = std::function<void(const std::optional<Shortcut>&)>;

    // `keys` turns the native key codes of key events into key positions and their text.
    ShortcutRecorder(const QString& title, std::shared_ptr<KeyTranslating> keys, Set set,
                     std::function<void(bool)> setRecording, QWidget* parent = nullptr);
    ~ShortcutRecorder() override;
    ShortcutRecorder(const ShortcutRecorder&) = delete;
    ShortcutRecorder& operator=(const ShortcutRecorder&) = delete;

    // The shortcut in force, shown in the field.
    void setShortcut(const std::optional<Shortcut>& shortcut);
    void setProblem(std::optional<ShortcutProblem> problem);
    // Restores the default; empty: no restore button.
    void setReset(std::function<void()> reset);

    [[nodiscard]] bool recording() const { return recording_; }

    // The line shown under the row for a problem.
    [[nodiscard]] static QString text(ShortcutProblem problem);

    // The parts, for tests and pictures.
    [[nodiscard]] QPushButton& field() { return *field_; }
    [[nodiscard]] QToolButton& clearButton() { return *clear_; }
    [[nodiscard]] QToolButton& restoreButton() { return *restore_; }
    [[nodiscard]] QLabel& problemLabel() { return *problem_; }

    // The least width of the field's text; a longer text widens the field.
    static constexpr int fieldTextWidth = 104;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void start();
    void stop();
    void keyPressed(const QKeyEvent& event);
    // Brings the buttons, the field's text and its accessible value in line.
    void update();

    std::shared_ptr<KeyTranslating> keys_;
    Set set_;
    std::function<void(bool)> setRecording_;
    std::function<void()> reset_;
    std::optional<Shortcut> shortcut_;
    bool recording_ = false;

    QToolButton* clear_;
    QToolButton* restore_;
    QPushButton* field_;
    QLabel* problem_;
};

} // namespace velkaro
