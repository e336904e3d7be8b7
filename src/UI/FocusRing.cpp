#include "UI/FocusRing.hpp"

#include "UI/Accessibility.hpp"
#include "UI/Panel/FocusMark.hpp"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QTabBar>
#include <QTimer>
#include <QWidget>

namespace velkaro {
namespace {

constexpr int gap = 1;   // between the control's edge and the ring
constexpr int ringWidth = 2; // the focus mark's
constexpr int reach = FocusRing::reach;
static_assert(reach == gap + ringWidth);
constexpr double radius = 5;

// The ring itself, over the parent it is drawn on.
class Ring final : public QWidget {
  public:
    explicit Ring(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("focus-ring"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        Accessibility::describe(*this, QAccessible::Border, /*leaf=*/true);
        Accessibility::setHidden(*this, true);
    }

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        constexpr double middle = ringWidth / 2.0;
        FocusMark::paint(painter, QRectF(rect()).adjusted(middle, middle, -middle, -middle), radius + gap + middle,
                         palette());
    }
};

// Follows the focus within its scope, watching every event the application delivers.
class Follower final : public QObject {
  public:
    explicit Follower(QWidget& scope) : QObject(&scope), scope_(scope) {
        setObjectName(QStringLiteral("focus-ring-follower"));
        qApp->installEventFilter(this);
        placing_.setSingleShot(true);
        placing_.setInterval(0);
        QObject::connect(&placing_, &QTimer::timeout, this, [this] { place(); });
    }
    ~Follower() override { qApp->removeEventFilter(this); }
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::KeyPress:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            break;
        default:
            return false;
        }
        if (!watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget == ring_ || !scope_.isAncestorOf(widget)) return false;
        // Followed before its own filters see the focus come, which tell whether the keyboard
        // gave it.
        if (event->type() == QEvent::FocusIn) FocusMark::track(*widget);
        placing_.start(); // once what changes now has settled
        return false;
    }

  private:
    // The ring around the focused control that shows the mark, or none.
    void place() {
        QWidget* control = QApplication::focusWidget();
        const bool ringed = control && scope_.isAncestorOf(control) && control->isVisible() &&
                            !qobject_cast<QTabBar*>(control) && FocusMark::shows(*control);
        if (!ringed) {
            if (ring_) ring_->hide();
            return;
        }
        // The nearest parent that holds the ring whole.
        QWidget* holder = control->parentWidget();
        QRect around = control->geometry().adjusted(-reach, -reach, reach, reach);
        while (holder != &scope_ && !holder->rect().contains(around)) {
            around.translate(holder->pos());
            holder = holder->parentWidget();
        }
        if (!ring_ || ring_->parentWidget() != holder) {
            delete ring_.data();
            ring_ = new Ring(holder);
        }
        ring_->setGeometry(around);
        ring_->raise();
        ring_->show();
        ring_->update();
    }

    QWidget& scope_;
    QPointer<Ring> ring_;
    QTimer placing_;
};

} // namespace

void FocusRing::follow(QWidget& scope) {
    if (!scope.findChild<Follower*>(QStringLiteral("focus-ring-follower"), Qt::FindDirectChildrenOnly)) new Follower(scope);
}

} // namespace velkaro
