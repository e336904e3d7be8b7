#include "App/LostWindows.hpp"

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
    const std::uint8_t kind = event->response_type & 0x7F; // without the bit of a sent event
    if (kind == 0) {
        const auto* error = static_cast<const xcb_generic_error_t*>(message);
        return (error->error_code == XCB_WINDOW || error->error_code == XCB_DRAWABLE) && gone_.contains(error->resource_id);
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
