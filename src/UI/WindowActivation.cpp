#include "UI/WindowActivation.hpp"

#include "Platform/X11Window.hpp"
#include "Platform/XcbReply.hpp"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <string_view>

namespace velkaro {
namespace {

// The toolkit's own connection to the X server; none on other platforms.
xcb_connection_t* toolkitConnection() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return nullptr;
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* connection, std::string_view name) {
    const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, /*only_if_exists=*/0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The atoms of one connection, interned once (the toolkit keeps its connection for the
// life of the process).
struct Atoms {
    xcb_atom_t activeWindow = XCB_ATOM_NONE;
    xcb_atom_t wmState = XCB_ATOM_NONE;
};
const Atoms& atoms(xcb_connection_t* connection) {
    static const Atoms interned{atom(connection, "_NET_ACTIVE_WINDOW"), atom(connection, "WM_STATE")};
    return interned;
}

// Whether the window manager manages `window`: it put it in a frame of its own (its parent
// is not the root), or it states it Normal or Iconic in its WM_STATE (a withdrawn window has
// none, or Withdrawn). A window hidden by "show desktop" may have been framed without a state.
bool managed(xcb_connection_t* connection, xcb_window_t window) {
    const XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!tree) return false; // gone
    if (tree->parent != tree->root) return true;
    const auto state = X11Window::wmState(connection, window, atoms(connection).wmState);
    return state == X11Window::WmState::normal || state == X11Window::WmState::iconic;
}

void askToActivate(xcb_connection_t* connection, xcb_window_t window) {
    const XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!tree) return; // gone
    (void)X11Window::requestActivation(connection, tree->root, window, atoms(connection).activeWindow, /*checked=*/false);
}

// Waits for the window manager to manage a window shown just now (it frames the window or
// sets its WM_STATE), then asks for it. One per window at a time, a child of the widget; it
// ends with the asking or the window's hiding.
class PendingActivation final : public QObject, public QAbstractNativeEventFilter {
  public:
    PendingActivation(QWidget& window, xcb_connection_t* connection, xcb_window_t native)
        : QObject(&window), connection_(connection), native_(native) {
        window.installEventFilter(this);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~PendingActivation() override {
        if (QCoreApplication* application = QCoreApplication::instance()) application->removeNativeEventFilter(this);
    }
    PendingActivation(const PendingActivation&) = delete;
    PendingActivation& operator=(const PendingActivation&) = delete;

    [[nodiscard]] bool waiting() const { return !done_; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) override {
        if (done_ || eventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const std::uint8_t kind = event->response_type & 0x7F; // without the bit of a sent event
        if (kind == XCB_PROPERTY_NOTIFY) {
            const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
            if (property->window != native_ || property->atom != atoms(connection_).wmState ||
                property->state != XCB_PROPERTY_NEW_VALUE)
                return false;
        } else if (kind == XCB_REPARENT_NOTIFY) {
            if (static_cast<const xcb_reparent_notify_event_t*>(message)->window != native_) return false;
        } else {
            return false;
        }
        // Looked at on the next turn, outside the toolkit's handling of its events.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (done_ || !managed(connection_, native_)) return; // a reparenting back to the root, say
                done_ = true;
                askToActivate(connection_, native_);
                deleteLater();
            },
            Qt::QueuedConnection);
        return false;
    }

  protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Hide && !done_) {
            done_ = true;
            deleteLater();
        }
        return false;
    }

  private:
    xcb_connection_t* connection_;
    xcb_window_t native_;
    bool done_ = false;
};

} // namespace

void WindowActivation::request(QWidget& window) {
    xcb_connection_t* connection = toolkitConnection();
    if (!connection || !window.isWindow() || !window.isVisible()) return;
    const QWindow* handle = window.windowHandle();
    if (!handle) return;
    const auto native = static_cast<xcb_window_t>(handle->winId());
    if (managed(connection, native)) {
        askToActivate(connection, native);
        return;
    }
    for (const QObject* child : window.children())
        if (const auto* pending = dynamic_cast<const PendingActivation*>(child); pending && pending->waiting())
            return; // asked for once it is managed
    new PendingActivation(window, connection, native);
}

} // namespace velkaro
