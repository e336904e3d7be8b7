/*
 * Tells a binding whether the probe's window is on screen, by filtering the events of the widgets
 * above it and of the native window. `attach` rebuilds the watch list, updates the holder and
 * reports, and it runs again whenever the chain of parents changes or the window is shown. Reports
 * go through the main queue and are compared with the binding only when they run.
 */
#include "UI/Panel/WindowVisibility.hpp"

#include <QEvent>
#include <QWindow>

namespace velkaro {

WindowVisibility::WindowVisibility(Binding<bool> isVisible, std::shared_ptr<Holder> holder, MainQueue& main,
                                   QWidget* parent)
    : QWidget(parent), isVisible_(std::move(isVisible)), holder_(std::move(holder)), main_(main) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(0, 0);
    attach();
}

WindowVisibility::~WindowVisibility() { unwatch(); }

// `window()` of a parentless widget is the widget itself, which would make the probe its own
// window.
QWidget* WindowVisibility::currentWindow() const { return parentWidget() ? window() : nullptr; }

bool WindowVisibility::windowIsVisible() const {
    const QWidget* shown = currentWindow();
    if (!shown || !shown->isVisible()) return false;
    const QWindow* handle = shown->windowHandle();
    return handle && handle->isExposed();
}

void WindowVisibility::unwatch() {
    // Watched objects may have been destroyed in the meantime; their pointers are then null.
    for (const auto& object : watched_)
        if (object) object->removeEventFilter(this);
    watched_.clear();
}

void WindowVisibility::attach() {
    unwatch();
    QWidget* shown = currentWindow();
    // Set before the early return, so that a probe taken out of its window clears the holder as
    // well.
    if (holder_) holder_->window = shown;
    if (!shown) {
        report(false);
        return;
    }
    // Any ancestor that moves may carry the probe into another window.
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        ancestor->installEventFilter(this);
        watched_.emplace_back(ancestor);
    }
    if (QWindow* handle = shown->windowHandle()) {
        handle->installEventFilter(this);
        watched_.emplace_back(handle);
    }
    report(windowIsVisible());
}

bool WindowVisibility::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // The filters sit on the ancestors, so the probe's own change of parent has to be caught here.
    if (event->type() == QEvent::ParentChange) attach();
    return handled;
}

bool WindowVisibility::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ParentChange:
        attach();
        break;
    case QEvent::Show:
        // The window gets its native handle when it is first shown: watch that too.
        if (watched == currentWindow()) attach();
        break;
    case QEvent::Hide:
    case QEvent::Expose:
    case QEvent::Close:
        report(windowIsVisible());
        break;
    default:
        break;
    }
    // The probe only listens; the events go on to their receivers.
    return false;
}

void WindowVisibility::report(bool visible) {
    // The probe may be gone by the time the queue runs this, hence the guarded pointer.
    main_.post([probe = QPointer<WindowVisibility>(this), visible] {
        if (!probe || !probe->isVisible_.get) return;
        if (probe->isVisible_.get() != visible) probe->isVisible_.set(visible);
    });
}

} // namespace velkaro
