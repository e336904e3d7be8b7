#include "App/ToolkitKeymap.hpp"

#include <QCoreApplication>

#include "Platform/X11Window.hpp"
#include "Platform/XcbReply.hpp"
#include "UI/ToolkitX11.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace velkaro {
namespace {

// The XKB events' own types (their second byte).
constexpr std::uint8_t newKeyboardNotify = 0;
constexpr std::uint8_t mapNotify = 1;
constexpr std::string_view xkbName = "XKEYBOARD";

} // namespace

ToolkitKeymapGate::ToolkitKeymapGate() {
    connection_ = toolkitXcbConnection();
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
    // What the change is of: the core map, or XKB's of one keyboard (the toolkit follows the
    // core keyboard's alone; each device's own tells as well).
    std::optional<std::uint16_t> kind;
    const auto* bytes = static_cast<const std::uint8_t*>(message);
    if (X11Window::eventKind(event->response_type) == XCB_MAPPING_NOTIFY) {
        if (static_cast<const xcb_mapping_notify_event_t*>(message)->request != XCB_MAPPING_POINTER) kind = 0;
    } else if (X11Window::eventKind(event->response_type) == xkbEvent_) {
        const std::uint8_t xkbKind = bytes[1];
        const std::uint8_t device = bytes[8];
        if (xkbKind == mapNotify || xkbKind == newKeyboardNotify)
            kind = static_cast<std::uint16_t>(((xkbKind + 1U) << 8U) | device);
    }
    if (!kind) return false;
    if (X11Window::sentByClient(event->response_type)) {
        // A held change, sent back to the toolkit: told now.
        if (owed_ == 0) return true; // another client's, telling of no change
        --owed_;
        return false;
    }
    // Told at once where the interval is over and nothing waits: where changes do wait (a
    // turn came late to send them), this one joins them, so that they are not told twice in
    // a row nor after it.
    if (held_.empty() && (!sinceTold_.isValid() || sinceTold_.elapsed() >= interval)) {
        sinceTold_.start();
        ++told_;
        return false;
    }
    Event copy{};
    std::memcpy(copy.data(), message, copy.size());
    held_[*kind] = copy;
    ++heldBack_;
    if (!due_.isActive()) due_.start(static_cast<int>(std::max<qint64>(interval - sinceTold_.elapsed(), 0)));
    return true;
}

bool ToolkitKeymapGate::settled() const { return owed_ == 0 && held_.empty(); }

void ToolkitKeymapGate::tellHeld() {
    if (held_.empty()) return;
    const auto window = static_cast<xcb_window_t>(receiver_.winId());
    for (const auto& [kind, held] : held_) {
        // With no event mask the server gives a sent event to the client that made the window.
        xcb_send_event(connection_, /*propagate=*/0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(held.data()));
        ++owed_;
    }
    held_.clear();
    xcb_flush(connection_);
    sinceTold_.start();
    ++told_;
}

} // namespace velkaro
