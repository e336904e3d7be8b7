#include "App/ToolkitPaint.hpp"

#include <QApplication>
#include <QEvent>
#include <QWindow>

#include "UI/ToolkitX11.hpp"

#include <xcb/xcb.h>
#include <xcb/xcbext.h> // xcb_poll_for_reply

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

namespace velkaro {
namespace {

constexpr auto answerMilliseconds = static_cast<int>(ToolkitPaintGate::answerWait * 1000);
// The answer is looked for again after these pauses, each twice the last, while it is
// awaited: the toolkit's reader thread reads the socket, so there is nothing to wait on but
// the reply's arrival in xcb. A server that is not held answers within the first few.
constexpr auto firstLookPause = std::chrono::microseconds(20);
constexpr auto longestLookPause = std::chrono::microseconds(1000);

// The top-level widget `window` shows; none for a window of no widget's.
QWidget* widgetOf(const QWindow* window) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->windowHandle() == window) return widget;
    return nullptr;
}

} // namespace

ToolkitPaintGate::ToolkitPaintGate() {
    connection_ = toolkitXcbConnection();
    if (!connection_) return;
    look_.setInterval(answerMilliseconds);
    QObject::connect(&look_, &QTimer::timeout, this, [this] { lookForAnswer(); });
    QCoreApplication::instance()->installEventFilter(this);
}

ToolkitPaintGate::~ToolkitPaintGate() {
    if (!connection_) return;
    if (QCoreApplication* application = QCoreApplication::instance()) application->removeEventFilter(this);
    if (asked_) xcb_discard_reply(connection_, *asked_);
}

bool ToolkitPaintGate::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    QWidget* window = nullptr;
    if (type == QEvent::UpdateRequest && watched->isWidgetType()) {
        // A window's widgets are painted on the update requests its top-level widget is sent.
        window = static_cast<QWidget*>(watched);
        if (!window->isWindow()) return false;
    } else if ((type == QEvent::Expose || type == QEvent::Paint) && watched->isWindowType()) {
        // An expose of a shown window paints it at once. The first, which makes the window
        // shown, goes through whatever the server does.
        window = widgetOf(static_cast<QWindow*>(watched));
        if (!window || !window->testAttribute(Qt::WA_Mapped)) return false;
    } else {
        return false;
    }
    if (!asked_ && serverAnswers()) return false;
    // The paint waits, and the whole window is painted once the server answers.
    if (std::ranges::none_of(held_, [window](const QPointer<QWidget>& held) { return held == window; }))
        held_.emplace_back(window);
    if (!look_.isActive()) look_.start();
    return true;
}

bool ToolkitPaintGate::serverAnswers() {
    asked_ = xcb_get_input_focus(connection_).sequence;
    xcb_flush(connection_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(answerMilliseconds);
    auto pause = firstLookPause;
    do {
        lookForAnswer();
        if (!asked_) return true;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, longestLookPause);
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

void ToolkitPaintGate::lookForAnswer() {
    if (!asked_) return;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    // A broken connection answers nothing ever: painting is then not held for it.
    if (xcb_poll_for_reply(connection_, *asked_, &reply, &error) == 0 && !xcb_connection_has_error(connection_)) return;
    std::free(reply);
    std::free(error);
    asked_.reset();
    look_.stop();
    // The toolkit sends a window's update request once until it is handled: one is sent
    // again for those held here.
    for (const QPointer<QWidget>& window : std::exchange(held_, {})) {
        if (!window) continue;
        window->update();
        QCoreApplication::postEvent(window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    }
}

} // namespace velkaro
