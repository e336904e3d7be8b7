#include "UI/MenuBarView.hpp"

#include "UI/Panel/Model/PanelCommands.hpp"
#include "UI/Panel/Model/StatusItemHost.hpp"
#include "UI/Panel/PanelView.hpp"

#include "Platform/XcbReply.hpp"
#include "UI/Ink.hpp"
#include "UI/ToolkitX11.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>
#include <QPainter>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velkaro {
namespace {

// The hairline over the panel's edge; it takes no clicks.
class PanelEdge final : public QWidget {
  public:
    explicit PanelEdge(QWidget& panel) : QWidget(&panel) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        panel.installEventFilter(this);
        setGeometry(panel.rect());
        raise();
    }

  protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
        } else if (event->type() == QEvent::ChildAdded) {
            raise();
        }
        return false;
    }
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setPen(QPen(MenuBarView::edgeColour(palette()), 0)); // one device pixel
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

// One pass of a box blur of `radius` along the rows (or the columns) of the alpha of `image`.
void boxBlur(QImage& image, int radius, bool rows) {
    const int outer = rows ? image.height() : image.width();
    const int inner = rows ? image.width() : image.height();
    std::vector<int> line(static_cast<std::size_t>(inner));
    for (int o = 0; o < outer; ++o) {
        const auto at = [&](int i) -> QRgb* {
            return reinterpret_cast<QRgb*>(image.scanLine(rows ? o : i)) + (rows ? i : o);
        };
        for (int i = 0; i < inner; ++i) line[static_cast<std::size_t>(i)] = qAlpha(*at(i));
        int sum = 0;
        for (int i = -radius; i <= radius; ++i) sum += i >= 0 && i < inner ? line[static_cast<std::size_t>(i)] : 0;
        for (int i = 0; i < inner; ++i) {
            const int alpha = sum / (2 * radius + 1);
            *at(i) = qRgba(0, 0, 0, alpha);
            const int leaving = i - radius;
            const int entering = i + radius + 1;
            if (leaving >= 0) sum -= line[static_cast<std::size_t>(leaving)];
            if (entering < inner) sum += line[static_cast<std::size_t>(entering)];
        }
    }
}

// The shadow of a panel at `panel` in a window of `size`: its outline, darkened, moved down a
// little and softened by three box blurs (close to a Gaussian blur).
QImage shadowOf(QSize size, QRect panel) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.fillRect(panel.translated(0, 4), QColor(0, 0, 0, 70));
    }
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(image, 3, /*rows=*/true);
        boxBlur(image, 3, /*rows=*/false);
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Whether the display server gives the keyboard to `window` now; none where it cannot be
// asked (anywhere but X11; the offscreen platform offers the interface without a connection).
std::optional<bool> displayServerFocuses(const QWindow& window) {
    xcb_connection_t* connection = toolkitXcbConnection();
    if (!connection) return std::nullopt;
    const XcbReply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    if (!focus) return std::nullopt;
    return focus->focus == window.winId();
}

} // namespace

QColor MenuBarView::edgeColour(const QPalette& palette) {
    return Ink::faded(palette.color(QPalette::WindowText), Ink::isDark(palette) ? 0.35 : 0.22);
}

MenuBarView::MenuBarView(Parts parts, PanelInput input)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), parts_(std::move(parts)),
      dispatcher_(parts_.commands, holder_, parts_.open, [view = QPointer<MenuBarView>(this)](std::optional<PanelAttention> line) {
          // A line told after the panel closed belongs to an opening that is over: dropped, so
          // the next opening does not show it.
          if (view && (!line || view->isVisible())) view->panel().setNotice(std::move(line));
      }) {
    setObjectName(QStringLiteral("status-panel"));
    setAccessibleName(QStringLiteral("agent zumbrel")); // the window's, as screen readers list it
    if (parts_.shadow) setAttribute(Qt::WA_TranslucentBackground);
    StatusItemHost& host = parts_.host;
    panel_ = new PanelView(
        PanelView::Parts{
            .snapshot = PanelSnapshot::of(std::move(input)),
            .enabled = {[&host] { return host.enabled(); }, [&host](bool on) { host.setEnabled(on); }},
            .mode = {[&host] { return host.mode(); }, [&host](AwakeMode mode) { host.setMode(mode); }},
            .perform = [this](const PanelAction& action) { dispatcher_.perform(action, [this] { openPreferences(); }); },
            .openPreferences = [this] { openPreferences(); },
            .quit = [this] { if (parts_.quit) parts_.quit(); },
        },
        PanelContext::Services{.main = parts_.main, .clocks = parts_.clocks, .ticker = parts_.ticker}, this);
    panel_->context().setPanelIsOpen(false);
    panel_->move(margins().left(), margins().top());
    panel_->installEventFilter(this); // its changes of size
    edge_ = new PanelEdge(*panel_);
    // The probe draws nothing; it only watches the window it sits in.
    auto* probe = new WindowVisibility({[this] { return isOpen_; }, [this](bool open) { openChanged(open); }}, holder_,
                                       parts_.main, this);
    probe->setFixedSize(0, 0);
    fitWindow();
    host.refreshHelperStatus();

    // The toolkit tells that the application lost activation a moment after its focused window
    // lost the focus: a window that went just before a click on the icon (closed, minimised)
    // is told about only after the panel opened.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive || !isVisible() || !hadFocus_) return;
        // On X11 the toolkit tells that a window lost the focus 0.1 s late, unless a focus
        // comes to one of its windows meanwhile; the activation the panel asks for as it shows
        // gives it the focus without ending that wait, so the loss of a window that went just
        // before is told after the panel took the focus. The display server says who holds
        // the keyboard.
        if (QWindow* handle = windowHandle(); handle && displayServerFocuses(*handle) == true) return;
        closeFromOutside();
    });
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
        if (!isVisible() || !focus) return;
        if (focus == windowHandle()) {
            hadFocus_ = true;
            return;
        }
        if (focus->type() == Qt::Popup || focus->type() == Qt::ToolTip) return; // a menu of the panel, a tool tip
        closeFromOutside(); // the settings or the set-up window, say
    });
}

MenuBarView::~MenuBarView() = default;

void MenuBarView::setInput(PanelInput input) { panel_->setSnapshot(PanelSnapshot::of(std::move(input))); }

void MenuBarView::setPlacer(Placer placer) {
    placer_ = std::move(placer);
    fitWindow();
}

void MenuBarView::setHeightLimit(int height) { panel_->setHeightLimit(height); }

QSize MenuBarView::sizeHint() const { return panel_->size().grownBy(margins()); }

void MenuBarView::fitWindow() {
    const QSize size = sizeHint();
    if (this->size() != size || minimumSize() != maximumSize()) setFixedSize(size);
    if (!placer_) return;
    const QPoint at = placer_(panel_->size()) - QPoint(margins().left(), margins().top());
    if (pos() != at) move(at);
}

void MenuBarView::openPreferences() {
    // The settings window comes to the front: the panel would cover it.
    hide();
    if (parts_.openPreferences) parts_.openPreferences();
}

void MenuBarView::paintEvent(QPaintEvent* /*event*/) {
    if (!parts_.shadow) return;
    if (shadowImage_.size() != size()) shadowImage_ = shadowOf(size(), panel_->geometry());
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, shadowImage_);
}

void MenuBarView::closeFromOutside() {
    closedFromOutsideAt_ = parts_.clocks.awakeNow();
    hide();
}

bool MenuBarView::closedFromOutside(double within) const {
    return closedFromOutsideAt_ && parts_.clocks.awakeNow() - *closedFromOutsideAt_ < within;
}

void MenuBarView::grabInput() {
    QWindow* handle = windowHandle();
    if (!isVisible() || !handle) return;
    (void)handle->setMouseGrabEnabled(true); // refused where the display server has no grabs
    (void)handle->setKeyboardGrabEnabled(true);
}

void MenuBarView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized()) return;
    // Closed once the toolkit has handled the change: a minimised panel counts as closed, and
    // the next click opens it.
    parts_.main.post([view = QPointer<MenuBarView>(this)] {
        if (view && view->isMinimized()) view->hide();
    });
}

void MenuBarView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    closedFromOutsideAt_.reset();
    hadFocus_ = false;
    qApp->installEventFilter(this);
    parts_.main.post([view = QPointer<MenuBarView>(this)] {
        if (view) view->grabInput();
    });
}

void MenuBarView::hideEvent(QHideEvent* event) {
    qApp->removeEventFilter(this);
    panel_->setNotice(std::nullopt); // said for the panel that was open
    if (QWindow* handle = windowHandle()) {
        (void)handle->setMouseGrabEnabled(false);
        (void)handle->setKeyboardGrabEnabled(false);
    }
    QWidget::hideEvent(event);
}

bool MenuBarView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel_ && event->type() == QEvent::Resize) {
        fitWindow();
        return false;
    }
    // A menu of the panel took the pointer while it was open; take it back.
    if (event->type() == QEvent::Hide && watched->isWidgetType()) {
        const auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && widget->windowType() == Qt::Popup)
            parts_.main.post([view = QPointer<MenuBarView>(this)] {
                if (view) view->grabInput();
            });
    }
    return false;
}

void MenuBarView::mousePressEvent(QMouseEvent* event) {
    // While the pointer is held, a press anywhere on the screen comes here.
    if (!rect().marginsRemoved(margins()).contains(event->position().toPoint())) {
        if (parts_.pressOutside &&
            parts_.pressOutside(event->globalPosition().toPoint(), static_cast<std::uint32_t>(event->timestamp())))
            return;
        closeFromOutside();
        return;
    }
    QWidget::mousePressEvent(event);
}

void MenuBarView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MenuBarView::openChanged(bool open) {
    isOpen_ = open;
    panel_->context().setPanelIsOpen(open);
    if (!open) return;
    parts_.host.refreshHelperStatus();
    parts_.host.refreshAgentHosts(true);
}

} // namespace velkaro
