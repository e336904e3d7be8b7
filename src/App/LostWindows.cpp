#include "App/LostWindows.hpp"

#include "Platform/X11Window.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

namespace velkaro {

LostWindows::LostWindows() {
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) QCoreApplication::instance()->installNativeEventFilter(this);
}

LostWindows::~LostWindows() {
    if (QCoreApplication* application = QCoreApplication::instance()) application->removeNativeEventFilter(this);
}

bool LostWindows::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t kind = X11Window::eventKind(event->response_type);
    if (kind == 0) {
        const auto* error = static_cast<const xcb_generic_error_t*>(message);
        if (error->error_code != XCB_WINDOW && error->error_code != XCB_DRAWABLE) return false;
        const auto lost = gone_.find(error->resource_id);
        if (lost == gone_.end()) return false;
        // The toolkit destroys its native window last: it makes no more requests on it.
        if (error->major_code == XCB_DESTROY_WINDOW) gone_.erase(lost);
        return true;
    }
    if (kind != XCB_DESTROY_NOTIFY) return false;
    const xcb_window_t destroyed = static_cast<const xcb_destroy_notify_event_t*>(message)->window;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        // A window the toolkit destroyed itself has no native window, or a new one, by now.
        if (!window->handle() || window->winId() != destroyed) continue;
        gone_.insert(destroyed);
        QMetaObject::invokeMethod(window, [window] { window->close(); }, Qt::QueuedConnection);
    }
    return false;
}

} // namespace velkaro
