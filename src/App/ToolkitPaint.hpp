#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <vector>

struct xcb_connection_t;

namespace velkaro {

// The toolkit paints its windows on the main thread into images the X server reads, and
// before it paints a window again it waits until the server has read the last image. While
// another client holds the server grabbed (a screenshot tool's region picker, a remote
// desktop), a window that repaints (a field's blinking cursor, a value that changed) would so
// hold the main thread until the grab ends. While installed, each paint of a shown window
// (asked for, or an expose's) first asks the server, on the toolkit's own connection, whether
// it has caught up with the toolkit's requests, waiting at most `answerWait`. Where it has
// not, the paints wait until its answer comes (looked for every `answerWait`), and the
// windows are then painted whole. Only on X11 (the xcb platform); elsewhere it does nothing. Main
// thread only.
class ToolkitPaintGate final : public QObject {
  public:
    static constexpr double answerWait = 0.05; // seconds

    ToolkitPaintGate();
    ~ToolkitPaintGate() override;
    ToolkitPaintGate(const ToolkitPaintGate&) = delete;
    ToolkitPaintGate& operator=(const ToolkitPaintGate&) = delete;

    // The windows' painting is held back now, until the server answers.
    [[nodiscard]] bool holding() const { return asked_.has_value(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Whether the server answers within `answerWait`; where it does not, the question stays
    // asked (`asked_`).
    bool serverAnswers();
    // Looks for the answer; once it came, the windows paint again.
    void lookForAnswer();

    xcb_connection_t* connection_ = nullptr;
    std::optional<unsigned int> asked_; // the question the server has not answered yet
    QTimer look_;
    std::vector<QPointer<QWidget>> held_; // the windows whose paints wait
};

} // namespace velkaro
