/*
 * Fetches the toolkit's xcb connection, checking the platform name before asking the application
 * for its X11 interface.
 */
#include "UI/ToolkitX11.hpp"

#include <QGuiApplication>

namespace velkaro {

xcb_connection_t* toolkitXcbConnection() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return nullptr;
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

} // namespace velkaro
