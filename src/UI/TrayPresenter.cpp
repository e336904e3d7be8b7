/*
 * Keeps one tray icon and the panel that opens from it in step with the host and the tray. The
 * host's announcements and changes of the tray's presence lead to evaluate, which works from one
 * snapshot; scheme and colour changes take a shorter path that touches just the picture. Presses
 * arrive at iconPressed from the icon or from the open panel and go on to activate or show, which
 * share open. Placement and height limit both rest on trayEdge, so they agree on the side.
 * Callbacks given to the tray, the main queue and the panel hold alive_ weakly.
 */
#include "UI/TrayPresenter.hpp"

#include "UI/MenuBarIcon.hpp"
#include "UI/MenuBarView.hpp"
#include "UI/WindowActivation.hpp"
#include "UI/Panel/Model/MenuModel.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QWindow>

#include <algorithm>

namespace velkaro {
namespace {

class SystemTrayIcon final : public TrayIcon {
  public:
    explicit SystemTrayIcon(std::function<void(IconPress)> pressed) {
        QObject::connect(&icon_, &QSystemTrayIcon::activated,
                         [pressed = std::move(pressed)](QSystemTrayIcon::ActivationReason reason) {
                             // Other activation reasons are dropped. The press carries no server
                             // time, so iconPressed cannot pair it with another and takes it as a
                             // single click.
                             if (reason == QSystemTrayIcon::Trigger && pressed) pressed(IconPress{});
                         });
    }

    // Shown with its first picture: a tray would show an empty square before.
    void setIcon(const QIcon& icon) override {
        icon_.setIcon(icon);
        if (!icon_.isVisible()) icon_.show();
    }
    void setToolTip(const QString& text) override { icon_.setToolTip(text); }
    [[nodiscard]] QString toolTip() const override { return icon_.toolTip(); }
    [[nodiscard]] QRect geometry() const override { return icon_.geometry(); }

  private:
    QSystemTrayIcon icon_;
};

// `value` moved into [low, high]; `low` where the range is empty.
int clampInto(int value, int low, int high) { return std::max(low, std::min(value, high)); }

} // namespace

std::unique_ptr<TrayIcon> makeSystemTrayIcon(std::function<void(IconPress)> pressed) {
    return std::make_unique<SystemTrayIcon>(std::move(pressed));
}

// relay_ is built from parts_.host, so parts_ has to stay declared before it: members are
// initialised in declaration order.
TrayPresenter::TrayPresenter(Parts parts) : parts_(std::move(parts)), relay_(parts_.host, parts_.main) {
    relay_.subscribe([this] { evaluate(); });
    // There is no way to end a watch, and the tray may outlive the presenter: a change told after
    // that finds alive_ gone and does nothing.
    parts_.tray.watch([this, weak = std::weak_ptr<int>(alive_)](TrayChange change) {
        if (weak.lock()) trayChanged(change);
    });
    // Subscribers hear of a new scheme before it is stored: the icon is drawn on the next turn.
    schemeSubscription_ = DesktopScheme::changes().subscribe([this, weak = std::weak_ptr<int>(alive_)](SchemePreference) {
        parts_.main.post([this, weak] {
            if (weak.lock()) redrawIcon();
        });
    });
    parts_.host.setStatusItemAvailable(parts_.tray.available());
    evaluate();
}

TrayPresenter::~TrayPresenter() {
    colourRead_.cancel();
    if (schemeSubscription_) DesktopScheme::changes().unsubscribe(*schemeSubscription_);
    panel_.reset(); // before the icon it opened from
}

QColor TrayPresenter::ink() const { return MenuBarIcon::currentInk(trayColours_); }

// Sets the picture even where readTrayColours finds the ink unchanged: that compares the ink
// before and after the tray's answer, both under the new scheme, and would miss a change the
// scheme alone made.
void TrayPresenter::redrawIcon() {
    if (!icon_) return;
    readTrayColours();
    if (look_) icon_->setIcon(MenuBarIcon::image(*look_, ink()).icon);
}

void TrayPresenter::scheduleColourRead() {
    // A pending read is not put off by later changes, so a steady stream of them cannot starve it:
    // changes at 0 and 0.08 s share the read at 0.1 s.
    if (!icon_ || colourRead_.pending()) return;
    colourRead_ = parts_.main.postAfter(colourDelay, [this, weak = std::weak_ptr<int>(alive_)] {
        if (weak.lock()) readTrayColours();
    });
}

void TrayPresenter::readTrayColours() {
    if (!icon_) return;
    // None: no tray has placed the icon yet. What was known stays; the tray tells when it
    // places the icon.
    const std::optional<MenuBarIcon::TrayColours> told = parts_.tray.colours(*icon_);
    if (!told) return;
    // Inks are compared, not colours: new tray colours that lead to the same ink are stored
    // without a redraw.
    const QColor before = ink();
    trayColours_ = *told;
    if (look_ && ink() != before) icon_->setIcon(MenuBarIcon::image(*look_, ink()).icon);
}

void TrayPresenter::trayChanged(TrayChange change) {
    switch (change) {
    case TrayChange::presence:
        parts_.host.setStatusItemAvailable(parts_.tray.available());
        evaluate();
        return;
    case TrayChange::iconLost:
        if (!icon_) return;
        // Dropped first, so that evaluate finds no icon and makes one instead of updating the lost
        // one.
        dropIcon();
        evaluate(); // a new one, while a tray is there
        return;
    case TrayChange::surroundings: scheduleColourRead(); return;
    }
}

// look_ goes with the icon: were it kept, evaluate would find the look unchanged and never give
// the next icon the picture that makes it show. A pending read is cancelled because it would come
// too early for the next icon and hold back that icon's own.
void TrayPresenter::dropIcon() {
    colourRead_.cancel();
    icon_.reset();
    look_.reset();
    trayColours_ = {};
}

void TrayPresenter::evaluate() {
    ++evaluations_;
    // Moved into the panel further down, so the pose and the label have to be taken from it before
    // that.
    PanelInput input = parts_.host.panelInput();
    if (!parts_.host.iconInserted() || !parts_.tray.available()) {
        if (panel_) panel_->hide();
        dropIcon();
    } else {
        const bool made = icon_ == nullptr;
        if (made) {
            icon_ = parts_.tray.makeIcon([this, weak = std::weak_ptr<int>(alive_)](IconPress press) {
                if (weak.lock()) iconPressed(press);
            });
        }
        const MenuBarLook look = MenuBarLook::of(MenuModel::statusPose(input));
        // After dropIcon look_ is empty and differs from every look, so a new icon gets its
        // picture here.
        if (look != look_) {
            icon_->setIcon(MenuBarIcon::image(look, ink()).icon);
            look_ = look;
        }
        if (made) {
            icon_->setToolTip(QString::fromStdString(MenuModel::statusLabel(input)));
            scheduleColourRead(); // shown with its first picture: the tray may have placed it by then
        }
        if (!panel_) {
            panel_ = std::make_unique<MenuBarView>(MenuBarView::Parts{.host = parts_.host,
                                                                      .commands = parts_.commands,
                                                                      .main = parts_.main,
                                                                      .clocks = parts_.clocks,
                                                                      .ticker = parts_.ticker,
                                                                      .openPreferences = parts_.openPreferences,
                                                                      .quit = parts_.quit,
                                                                      .shadow = parts_.shadow,
                                                                      .open = parts_.open,
                                                                      .pressOutside =
                                                                          [this, weak = std::weak_ptr<int>(alive_)](
                                                                              QPoint at, std::uint32_t time) {
                                                                              return weak.lock() && pressedOutside(at, time);
                                                                          }},
                                                   std::move(input));
        } else if (panel_->isVisible()) {
            // A hidden panel is not fed: open gives it a new snapshot before it shows.
            panel_->setInput(std::move(input));
        }
    }
    if (onEvaluation) onEvaluation();
}

void TrayPresenter::updateToolTip() {
    if (!icon_) return;
    const QString text = QString::fromStdString(MenuModel::statusLabel(parts_.host.panelInput()));
    if (icon_->toolTip() != text) icon_->setToolTip(text);
}

void TrayPresenter::iconPressed(IconPress press) {
    // Example with an interval of 400: presses at 4294967200 and 104 differ by 200 in 32-bit
    // unsigned arithmetic, a double click. The interval is kept from going below 0, which would
    // turn into a huge unsigned number and pair any two presses.
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // Unsigned: right across the server clock's wrap.
    const bool second = press.serverTime && lastPress_ &&
                        *press.serverTime - *lastPress_ <= static_cast<std::uint32_t>(std::max(interval, 0));
    // Forgotten after a double click, so a third press counts as a first one. A press without a
    // time clears it too.
    lastPress_ = second ? std::nullopt : press.serverTime;
    if (second) show();
    else activate();
}

bool TrayPresenter::pressedOutside(QPoint at, std::uint32_t serverTime) {
    // An empty geometry contains no point, so where the tray does not say where the icon is, the
    // press is left to the panel.
    if (!icon_ || !icon_->geometry().contains(at)) return false;
    iconPressed(IconPress{.serverTime = serverTime});
    return true;
}

void TrayPresenter::activate() {
    if (!panel_) return;
    // Tests for being on screen, not just isVisible: a minimised panel must go on to open rather
    // than be hidden.
    if (panelIsOpen()) {
        panel_->hide();
        return;
    }
    // The click on the icon that took the activation from the panel already closed it.
    if (panel_->closedFromOutside(reopenGuard)) return;
    open();
}

void TrayPresenter::show() {
    // Does not look at reopenGuard as activate does: the first press of the double click may have
    // closed the panel a moment ago, and the second has to bring it back.
    if (!panel_ || panelIsOpen()) return;
    open();
}

void TrayPresenter::open() {
    // Hidden by the desktop while the toolkit takes it for shown (minimised, "show desktop"):
    // opened afresh, as a new window the window manager places and shows.
    if (panel_->isVisible()) panel_->hide();
    // Clears just the minimised flag; left set, the panel would be shown minimised again.
    panel_->setWindowState(panel_->windowState() & ~Qt::WindowMinimized);
    panel_->setInput(parts_.host.panelInput());
    const QRect iconGeometry = icon_ ? icon_->geometry() : QRect();
    // The 1 × 1 rectangle at the pointer stands in for the icon in all that follows, the choice of
    // the screen included.
    const QRect anchor = iconGeometry.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : iconGeometry;
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect whole = screen ? screen->geometry() : anchor;
    const QRect available = screen ? screen->availableGeometry() : whole;
    // The panel is placed; the window's shadow lies around it. Placed before it shows, and
    // again whenever its content makes it grow or shrink while it is open.
    panel_->setHeightLimit(room(anchor, whole, available));
    // The rectangles are captured by value: while the panel stays open it is placed from where the
    // icon and the screen were at opening, even if they change.
    panel_->setPlacer([anchor, whole, available](QSize size) { return placement(size, anchor, whole, available); });
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
    // Comes after show, since a request for a window that is not visible does nothing.
    WindowActivation::request(*panel_);
}

std::optional<MenuBarLook> TrayPresenter::look() const { return look_; }

QImage TrayPresenter::iconImage() const {
    if (!look_) return {};
    return MenuBarIcon::image(*look_, ink()).icon.pixmap(QSize(MenuBarIcon::width, MenuBarIcon::height), 1.0).toImage();
}

bool TrayPresenter::panelIsOpen() const {
    if (!panel_ || !panel_->isVisible() || panel_->isMinimized()) return false;
    const QWindow* handle = panel_->windowHandle();
    // isVisible stays true for a window the desktop unmapped; whether the native window is exposed
    // tells the two apart.
    return handle && handle->isExposed();
}

TrayPresenter::Edge TrayPresenter::trayEdge(QRect anchor, QRect screen, QRect available) {
    const QPoint centre = anchor.center();
    // Above and below are tested before the sides, so an anchor in a corner outside both ways
    // counts as top or bottom. Past the third test the right is all that is left.
    if (!available.isEmpty() && !available.contains(centre)) {
        if (centre.y() < available.top()) return Edge::top;
        if (centre.y() > available.bottom()) return Edge::bottom;
        if (centre.x() < available.left()) return Edge::left;
        return Edge::right;
    }
    const int top = anchor.top() - screen.top();
    const int bottom = screen.bottom() - anchor.bottom();
    const int left = anchor.left() - screen.left();
    const int right = screen.right() - anchor.right();
    // Ties go to top or bottom: on a 1920 × 1080 screen at the origin, a 22 × 22 anchor at (1890,
    // 1050) is 8 from the bottom and 8 from the right, which gives bottom.
    if (std::min(top, bottom) <= std::min(left, right)) return top <= bottom ? Edge::top : Edge::bottom;
    return left <= right ? Edge::left : Edge::right;
}

// Example: a 300 × 400 panel, a 22 × 22 icon at (1800, 5), a 1920 × 1080 screen with its top 30
// rows taken. The tray is at the top, so x is 1800 + 11 - 150 = 1661 and y is 27; clamping to
// 0..1620 and 30..680 gives (1620, 30).
QPoint TrayPresenter::placement(QSize size, QRect anchor, QRect screen, QRect available) {
    int x = anchor.left() + anchor.width() / 2 - size.width() / 2;
    int y = anchor.top() + anchor.height() / 2 - size.height() / 2;
    switch (trayEdge(anchor, screen, available)) {
    case Edge::top: y = anchor.bottom() + 1; break;
    case Edge::bottom: y = anchor.top() - size.height(); break;
    case Edge::left: x = anchor.right() + 1; break;
    case Edge::right: x = anchor.left() - size.width(); break;
    }
    // The range is empty when the panel is larger than the available area, a case std::clamp does
    // not allow and clampInto settles with the left or top edge.
    return {clampInto(x, available.left(), available.right() + 1 - size.width()),
            clampInto(y, available.top(), available.bottom() + 1 - size.height())};
}

int TrayPresenter::room(QRect anchor, QRect screen, QRect available) {
    const int top = available.top();
    const int bottom = available.bottom() + 1;
    switch (trayEdge(anchor, screen, available)) {
    // The edge of the icon is clamped into the available rows, so one inside the desktop's panel
    // costs no height: with rows 30 to 1079 free and an icon ending at 26, the room is 1080 - 30 =
    // 1050.
    case Edge::top: return std::max(0, bottom - std::clamp(anchor.bottom() + 1, top, bottom));
    case Edge::bottom: return std::max(0, std::clamp(anchor.top(), top, bottom) - top);
    case Edge::left:
    case Edge::right: break;
    }
    return std::max(0, available.height());
}

} // namespace velkaro
