#include "UI/Panel/FocusMark.hpp"

#include "UI/Ink.hpp"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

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

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut) return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Its own menu took the focus and gave it back: nothing changes.
        if (event->type() == QEvent::FocusIn && reason != Qt::PopupFocusReason)
            byKeyboard_ = (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                           reason == Qt::ShortcutFocusReason) &&
                          InputWatch::shared().keyLast();
        static_cast<QWidget*>(watched)->update();
        return false;
    }

  private:
    bool byKeyboard_ = false;
};

const FocusWatch* watchOf(const QWidget& control) {
    return control.findChild<const FocusWatch*>(QStringLiteral("focus-watch"), Qt::FindDirectChildrenOnly);
}

} // namespace

void FocusMark::track(QWidget& control) {
    if (!watchOf(control)) new FocusWatch(control);
}

bool FocusMark::shows(const QWidget& control) {
    const FocusWatch* watch = watchOf(control);
    return watch && watch->byKeyboard() && control.hasFocus();
}

void FocusMark::paint(QPainter& painter, const QRectF& shape, double radius, const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Ink::faded(Ink::tint(palette), 0.5), ringWidth));
    painter.drawRoundedRect(shape, radius, radius);
    painter.restore();
}

void FocusMark::paintInside(QPainter& painter, const QWidget& control, double radius) {
    if (!shows(control)) return;
    const double inset = ringWidth / 2;
    paint(painter, QRectF(control.rect()).adjusted(inset, inset, -inset, -inset), radius, control.palette());
}

} // namespace velkaro
