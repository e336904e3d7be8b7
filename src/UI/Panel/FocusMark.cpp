#include "UI/Panel/FocusMark.hpp"

#include "UI/Color.hpp"
#include "UI/Ink.hpp"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <utility>

namespace velkaro {
namespace {

constexpr double ringWidth = 2;

// Whether the last input to the application was a key press; one for the application,
// watching every event it delivers.
class InputWatch final : public QObject {
  public:
    static const InputWatch& shared() {
        static QPointer<InputWatch> watch;
        if (!watch) {
            watch = new InputWatch(qApp);
            qApp->installEventFilter(watch);
        }
        return *watch;
    }

    [[nodiscard]] bool keyLast() const { return keyLast_; }

  protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride: // a shortcut may take the key before any press is delivered
            keyLast_ = true;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            keyLast_ = false;
            break;
        default:
            break;
        }
        return false;
    }

  private:
    using QObject::QObject;
    bool keyLast_ = false;
};

// Follows the focus of the widget it watches: whether the keyboard gave it.
class FocusWatch final : public QObject {
  public:
    explicit FocusWatch(QWidget& control) : QObject(&control) {
        setObjectName(QStringLiteral("focus-watch"));
        control.installEventFilter(this);
        (void)InputWatch::shared(); // from now on, before any focus comes
    }

    [[nodiscard]] bool byKeyboard() const { return byKeyboard_; }
    // The next focus that comes, for whatever reason but a menu's, counts as one for Tab.
    void expectHandOver() { handedOver_ = true; }
    // The focus it has counts as one for Tab.
    void markNow(QWidget& control) {
        if (byKeyboard_ || !control.hasFocus()) return;
        byKeyboard_ = true;
        control.update();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* control = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::KeyPress) {
            // A key used on a control that has the focus, however it got it (an arrow after a
            // click on a tab), is keyboard use; a modifier alone is not yet, and Tab only
            // leaves the control.
            if (!byKeyboard_ && control->hasFocus() && usesControl(static_cast<QKeyEvent*>(event)->key())) {
                byKeyboard_ = true;
                control->update();
            }
            return false;
        }
        if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut) return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (event->type() == QEvent::FocusIn) {
            if (reason == Qt::PopupFocusReason) {
                menuClosed_ = true; // its own menu took the focus and gave it back: nothing changes
            } else {
                // On X11 the window is inactive for a moment after a menu closed: the focus
                // that its activation gives back then is the menu's too.
                const bool afterMenu = std::exchange(menuClosed_, false) && reason == Qt::ActiveWindowFocusReason;
                byKeyboard_ = ((afterMenu && byKeyboard_) || std::exchange(handedOver_, false) ||
                               reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                               reason == Qt::ShortcutFocusReason) &&
                              InputWatch::shared().keyLast();
            }
        }
        control->update();
        return false;
    }

  private:
    static bool usesControl(int key) {
        switch (key) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
            return false;
        default:
            return true;
        }
    }

    bool byKeyboard_ = false;
    bool handedOver_ = false;
    bool menuClosed_ = false; // the last focus that came was its menu's giving it back
};

// Highlights the first item of the menu it watches as the menu shows after a key press.
class MenuWatch final : public QObject {
  public:
    explicit MenuWatch(QMenu& menu) : QObject(&menu) {
        setObjectName(QStringLiteral("menu-watch"));
        menu.installEventFilter(this);
        (void)InputWatch::shared();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !InputWatch::shared().keyLast()) return false;
        auto* menu = static_cast<QMenu*>(watched);
        for (QAction* action : menu->actions()) {
            if (action->isSeparator() || !action->isVisible() || !action->isEnabled()) continue; // a section's title is a separator
            menu->setActiveAction(action);
            break;
        }
        return false;
    }
};

const FocusWatch* watchOf(const QWidget& control) {
    return control.findChild<const FocusWatch*>(QStringLiteral("focus-watch"), Qt::FindDirectChildrenOnly);
}

FocusWatch* watchOf(QWidget& control) {
    return control.findChild<FocusWatch*>(QStringLiteral("focus-watch"), Qt::FindDirectChildrenOnly);
}

} // namespace

void FocusMark::track(QWidget& control) {
    if (!watchOf(control)) new FocusWatch(control);
}

void FocusMark::handOver(QWidget& control) {
    track(control);
    watchOf(control)->expectHandOver();
    control.setFocus(Qt::TabFocusReason);
}

void FocusMark::markInPlace(QWidget& control) {
    track(control);
    watchOf(control)->markNow(control);
}

void FocusMark::highlightFirstForKeys(QMenu& menu) {
    if (!menu.findChild<MenuWatch*>(QStringLiteral("menu-watch"), Qt::FindDirectChildrenOnly)) new MenuWatch(menu);
}

bool FocusMark::shows(const QWidget& control) {
    const FocusWatch* watch = watchOf(control);
    return watch && watch->byKeyboard() && control.hasFocus();
}

QColor FocusMark::colour(const QPalette& palette) {
    // The brand's blue stands 3.8:1 from the light panel and 3.3:1 from a row's highlight on
    // it; on the dark panel it would stand 2.9:1, so there it is lightened (4.7:1 and 3.9:1).
    const QColor& brand = Color::brand();
    return Ink::isDark(palette) ? Ink::mix(brand, Qt::white, 0.3) : brand;
}

void FocusMark::paint(QPainter& painter, const QRectF& shape, double radius, const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour(palette), ringWidth));
    painter.drawRoundedRect(shape, radius, radius);
    painter.restore();
}

void FocusMark::paintInside(QPainter& painter, const QWidget& control, double radius, const QPainterPath& keepClear) {
    if (!shows(control)) return;
    painter.save();
    if (!keepClear.isEmpty()) {
        // 1 pixel clear, and half a pixel more for the smoothing of the mark's edge.
        constexpr double clearance = 1.5;
        QPainterPathStroker around;
        around.setWidth(2 * clearance);
        QPainterPath shown;
        shown.addRect(QRectF(control.rect()));
        painter.setClipPath(shown.subtracted(keepClear.united(around.createStroke(keepClear))));
    }
    const double inset = ringWidth / 2;
    paint(painter, QRectF(control.rect()).adjusted(inset, inset, -inset, -inset), radius, control.palette());
    painter.restore();
}

} // namespace velkaro
