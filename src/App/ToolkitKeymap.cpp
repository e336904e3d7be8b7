#include "App/ToolkitKeymap.hpp"

#include <QCoreApplication>
#include <QGuiApplication>

#include "Platform/XcbReply.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace velkaro {
namespace {

constexpr std::uint8_t sentEvent = 0x80; // the bit of an event a client sent
// The XKB events' own types (their second byte).
constexpr std::uint8_t newKeyboardNotify = 0;
constexpr std::uint8_t mapNotify = 1;
constexpr std::string_view xkbName = "XKEYBOARD";

} // namespace

ToolkitKeymapGate::ToolkitKeymapGate() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    connection_ = x11 ? x11->connection() : nullptr;
    if (!connection_) return;
    const XcbReply<xcb_query_extension_reply_t> xkb(xcb_query_extension_reply(
        connection_, xcb_query_extension(connection_, xkbName.size(), xkbName.data()), nullptr));
    if (!xkb || !xkb->present) return;
    xkbEvent_ = xkb->first_event;
    receiver_.create(); // never shown: what is sent to it goes to the toolkit, which made it
    due_.setSingleShot(true);
    QObject::connect(&due_, &QTimer::timeout, [this] { tellHeld(); });
    QCoreApplication::instance()->installNativeEventFilter(this);
}

ToolkitKeymapGate::~ToolkitKeymapGate() {
    if (QCoreApplication* application = QCoreApplication::instance()) application->removeNativeEventFilter(this);
}

bool ToolkitKeymapGate::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) {
    if (xkbEvent_ == 0 || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & ~sentEvent) != xkbEvent_) return false;
    const std::uint8_t kind = static_cast<const std::uint8_t*>(message)[1]; // the XKB event's own type
    if (kind != mapNotify && kind != newKeyboardNotify) return false;
    if ((event->response_type & sentEvent) != 0) {
        // A held change, sent back to the toolkit: told now.
        if (owed_ == 0) return true; // another client's, telling of no change
        --owed_;
        return false;
    }
    if (!sinceTold_.isValid() || sinceTold_.elapsed() >= interval) {
        sinceTold_.start();
        ++told_;
        return false;
    }
    Event copy{};
    std::memcpy(copy.data(), message, copy.size());
    (kind == mapNotify ? mapChange_ : newKeyboard_) = copy;
    ++heldBack_;
    if (!due_.isActive()) due_.start(static_cast<int>(std::max<qint64>(interval - sinceTold_.elapsed(), 0)));
    return true;
}

void ToolkitKeymapGate::tellHeld() {
    if (!mapChange_ && !newKeyboard_) return;
    const auto window = static_cast<xcb_window_t>(receiver_.winId());
    for (auto* held : {&newKeyboard_, &mapChange_}) {
        if (!*held) continue;
        // With no event mask the server gives a sent event to the client that made the window.
        xcb_send_event(connection_, /*propagate=*/0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>((*held)->data()));
        ++owed_;
        held->reset();
    }
    xcb_flush(connection_);
    sinceTold_.start();
    ++told_;
}

} // namespace velkaro
