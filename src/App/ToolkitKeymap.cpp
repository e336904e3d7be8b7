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
constexpr auto pauseMilliseconds = static_cast<qint64>(ToolkitKeymapGate::changePause * 1000);

// Whether the toolkit reads the event with the keymap: a key's or a button's (whose state
// holds the modifiers and group).
bool readWithKeymap(std::uint8_t kind) {
    return kind == XCB_KEY_PRESS || kind == XCB_KEY_RELEASE || kind == XCB_BUTTON_PRESS || kind == XCB_BUTTON_RELEASE;
}

// Whether `event` is `sent` come again: the server sets the sent bit and its own sequence
// number, and leaves the rest as it was.
bool cameAgain(const std::uint8_t* event, const std::array<std::uint8_t, 32>& sent) {
    return X11Window::eventKind(event[0]) == X11Window::eventKind(sent[0]) && event[1] == sent[1] &&
           std::memcmp(event + 4, sent.data() + 4, sent.size() - 4) == 0;
}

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
    if (!kind) return inTurn(bytes);
    if (X11Window::sentByClient(event->response_type)) {
        // A held change, sent back to the toolkit: told now.
        if (owed_ == 0) return true; // another client's, telling of no change
        --owed_;
        return false;
    }
    // Told at once where the interval is over and nothing waits: where changes do wait (a
    // turn came late to send them), this one joins them, so that they are not told twice in
    // a row nor after it. The first change of its kind since the last key is told at once
    // too: the map the next key is typed with, however slowly the loop came to it.
    const bool due = !sinceTold_.isValid() || sinceTold_.elapsed() >= pauseMilliseconds || !toldSinceKey_.contains(*kind);
    Event copy{};
    std::memcpy(copy.data(), message, copy.size());
    if (held_.empty() && due) {
        if (resent_.empty()) {
            toldSinceKey_.insert(*kind);
            sinceTold_.start();
            ++told_;
            return false;
        }
        held_[*kind] = copy; // behind the keys sent back, which were pressed before it
        tellHeld();
        return true;
    }
    held_[*kind] = copy;
    ++heldBack_;
    if (!due_.isActive()) due_.start(static_cast<int>(std::max<qint64>(pauseMilliseconds - sinceTold_.elapsed(), 0)));
    return true;
}

bool ToolkitKeymapGate::inTurn(const std::uint8_t* event) {
    if (!readWithKeymap(X11Window::eventKind(event[0]))) return false;
    if (X11Window::sentByClient(event[0]) && !resent_.empty() && cameAgain(event, resent_.front())) {
        resent_.pop_front(); // in its turn now
        return false;
    }
    if (held_.empty() && owed_ == 0 && resent_.empty()) {
        toldSinceKey_.clear();
        return false; // nothing it could overtake
    }
    tellHeld();
    toldSinceKey_.clear(); // what was held goes ahead of this key
    Event copy{};
    std::memcpy(copy.data(), event, copy.size());
    // The toolkit takes a sent key or button for the window the event names, not the receiver.
    xcb_send_event(connection_, /*propagate=*/0, static_cast<xcb_window_t>(receiver_.winId()),
                   XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(copy.data()));
    xcb_flush(connection_);
    resent_.push_back(copy);
    return true;
}

bool ToolkitKeymapGate::settled() const { return owed_ == 0 && held_.empty() && resent_.empty(); }

void ToolkitKeymapGate::tellHeld() {
    if (held_.empty()) return;
    const auto window = static_cast<xcb_window_t>(receiver_.winId());
    for (const auto& [kind, held] : held_) {
        // With no event mask the server gives a sent event to the client that made the window.
        xcb_send_event(connection_, /*propagate=*/0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(held.data()));
        toldSinceKey_.insert(kind);
        ++owed_;
    }
    held_.clear();
    xcb_flush(connection_);
    sinceTold_.start();
    ++told_;
}

} // namespace velkaro
