#include "UI/WindowActivation.hpp"

#include "Platform/X11Window.hpp"
#include "Platform/XcbReply.hpp"
#include "UI/ToolkitX11.hpp"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <optional>

namespace velkaro {
namespace {

// The atoms of one connection, interned once (the toolkit keeps its connection for the
// life of the process).
struct Atoms {
    xcb_atom_t activeWindow = XCB_ATOM_NONE;
    xcb_atom_t wmState = XCB_ATOM_NONE;
};
const Atoms& atoms(xcb_connection_t* connection) {
    static const Atoms interned{X11Window::internAtom(connection, "_NET_ACTIVE_WINDOW"),
                                X11Window::internAtom(connection, "WM_STATE")};
    return interned;
}

// What the window manager has made of `window`: whether it put it in a frame of its own (its
// parent is not the root) and the state it gives it (none for a window it never managed, or
// withdrew without stating Withdrawn). Nothing for a window that is gone.
struct Management {
    bool framed = false;
    std::optional<X11Window::WmState> state;

    // It manages the window: framed, or stated Normal or Iconic (a window hidden by "show
    // desktop" may be framed without a state).
    [[nodiscard]] bool managed() const {
        return framed || state == X11Window::WmState::normal || state == X11Window::WmState::iconic;
    }
};
std::optional<Management> management(xcb_connection_t* connection, xcb_window_t window) {
    const XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!tree) return std::nullopt; // gone
    return Management{.framed = tree->parent != tree->root,
                      .state = X11Window::wmState(connection, window, atoms(connection).wmState)};
}

void askToActivate(xcb_connection_t* connection, xcb_window_t window) {
    const XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!tree) return; // gone
    (void)X11Window::requestActivation(connection, tree->root, window, atoms(connection).activeWindow, /*checked=*/false);
}

// One window's request, standing from `request` until the window is hidden, minimised,
// unmapped or active, whichever comes first: then it is dropped, so that nothing asked for
// before undoes what the user or the desktop did since. A window that no window manager
// manages yet is asked for once one does. At most one per window, a child of the widget.
class Activation final : public QObject, public QAbstractNativeEventFilter {
  public:
    Activation(QWidget& window, xcb_connection_t* connection, xcb_window_t native)
        : QObject(&window), connection_(connection), native_(native) {
        window.installEventFilter(this);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~Activation() override {
        if (QCoreApplication* application = QCoreApplication::instance()) application->removeNativeEventFilter(this);
    }
    Activation(const Activation&) = delete;
    Activation& operator=(const Activation&) = delete;

    [[nodiscard]] bool standing() const { return !dropped_; }

    // Asks the window manager for the window now where one manages it, else once one does.
    void ask() {
        const std::optional<Management> now = management(connection_, native_);
        if (!now) return drop(); // gone
        waiting_ = !now->managed();
        if (!waiting_) askToActivate(connection_, native_);
    }

    void drop() {
        if (dropped_) return;
        dropped_ = true;
        deleteLater();
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) override {
        if (dropped_ || eventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const std::uint8_t kind = X11Window::eventKind(event->response_type);
        if (kind == XCB_UNMAP_NOTIFY) {
            // Hidden by the desktop ("show desktop" keeps its state Normal) or another client.
            if (static_cast<const xcb_unmap_notify_event_t*>(message)->window == native_) drop();
            return false;
        }
        if (kind == XCB_PROPERTY_NOTIFY) {
            const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
            if (property->window != native_ || property->atom != atoms(connection_).wmState ||
                property->state != XCB_PROPERTY_NEW_VALUE)
                return false;
        } else if (kind == XCB_REPARENT_NOTIFY) {
            if (!waiting_ || static_cast<const xcb_reparent_notify_event_t*>(message)->window != native_) return false;
        } else {
            return false;
        }
        // Looked at on the next turn, outside the toolkit's handling of its events.
        QMetaObject::invokeMethod(this, [this] { managementChanged(); }, Qt::QueuedConnection);
        return false;
    }

  protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        // Hidden by the application, or minimised (the toolkit's own hide of a minimised
        // window); active: it has the keyboard, and nothing is left to ask.
        if (event->type() == QEvent::Hide || event->type() == QEvent::WindowActivate) drop();
        return false;
    }

  private:
    void managementChanged() {
        if (dropped_) return;
        const std::optional<Management> now = management(connection_, native_);
        if (!now) return drop(); // gone
        if (now->state == X11Window::WmState::iconic) return drop(); // minimised
        if (!waiting_ || !now->managed()) return; // reparented back to the root, say
        waiting_ = false;
        askToActivate(connection_, native_);
    }

    xcb_connection_t* connection_;
    xcb_window_t native_;
    bool waiting_ = false; // for a window manager to manage the window
    bool dropped_ = false;
};

Activation* standing(const QWidget& window) {
    for (QObject* child : window.children())
        if (auto* activation = dynamic_cast<Activation*>(child); activation && activation->standing()) return activation;
    return nullptr;
}

// The shown top-level window's native window; none off X11 or for a window not shown.
std::optional<xcb_window_t> nativeWindow(const QWidget& window) {
    if (!window.isWindow() || !window.isVisible()) return std::nullopt;
    const QWindow* handle = window.windowHandle();
    if (!handle) return std::nullopt;
    return static_cast<xcb_window_t>(handle->winId());
}

} // namespace

bool WindowActivation::mapWithdrawn(QWidget& window) {
    xcb_connection_t* connection = toolkitXcbConnection();
    const std::optional<xcb_window_t> native = nativeWindow(window);
    if (!connection || !native) return false;
    const std::optional<Management> now = management(connection, *native);
    if (!now || now->managed()) return false;
    const XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, *native), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_UNMAPPED) return false;
    xcb_map_window(connection, *native);
    xcb_flush(connection);
    return true;
}

void WindowActivation::request(QWidget& window) {
    xcb_connection_t* connection = toolkitXcbConnection();
    const std::optional<xcb_window_t> native = nativeWindow(window);
    if (!connection || !native) return;
    Activation* activation = standing(window);
    if (!activation) activation = new Activation(window, connection, *native);
    activation->ask();
    if (window.isActiveWindow()) activation->drop(); // it has the keyboard: nothing stands
}

bool WindowActivation::stands(const QWidget& window) { return standing(window) != nullptr; }

} // namespace velkaro
