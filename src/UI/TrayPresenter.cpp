#include "UI/TrayPresenter.hpp"

#include "UI/MenuBarIcon.hpp"
#include "UI/MenuBarView.hpp"
#include "UI/Panel/Model/MenuModel.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>

namespace velkaro {
namespace {

class SystemTrayIcon final : public TrayIcon {
  public:
    explicit SystemTrayIcon(std::function<void()> activated) {
        QObject::connect(&icon_, &QSystemTrayIcon::activated,
                         [activated = std::move(activated)](QSystemTrayIcon::ActivationReason reason) {
                             if (reason == QSystemTrayIcon::Trigger && activated) activated();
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

std::unique_ptr<TrayIcon> makeSystemTrayIcon(std::function<void()> activated) {
    return std::make_unique<SystemTrayIcon>(std::move(activated));
}

TrayPresenter::TrayPresenter(Parts parts) : parts_(std::move(parts)), relay_(parts_.host, parts_.main) {
    relay_.subscribe([this] { evaluate(); });
    parts_.tray.watch([this, weak = std::weak_ptr<int>(alive_)] {
        if (weak.lock()) trayChanged();
    });
    parts_.host.setStatusItemAvailable(parts_.tray.available());
    evaluate();
}

TrayPresenter::~TrayPresenter() {
    panel_.reset(); // before the icon it opened from
}

void TrayPresenter::trayChanged() {
    parts_.host.setStatusItemAvailable(parts_.tray.available());
    evaluate();
}

void TrayPresenter::evaluate() {
    ++evaluations_;
    PanelInput input = parts_.host.panelInput();
    if (!parts_.host.iconInserted() || !parts_.tray.available()) {
        if (panel_) panel_->hide();
        icon_.reset();
        look_.reset();
    } else {
        const bool made = icon_ == nullptr;
        if (made) {
            icon_ = parts_.tray.makeIcon([this, weak = std::weak_ptr<int>(alive_)] {
                if (weak.lock()) activate();
            });
        }
        const MenuBarLook look = MenuBarLook::of(MenuModel::statusPose(input));
        if (look != look_) {
            icon_->setIcon(MenuBarIcon::image(look).icon);
            look_ = look;
        }
        if (made) icon_->setToolTip(QString::fromStdString(MenuModel::statusLabel(input)));
        if (!panel_) {
            panel_ = std::make_unique<MenuBarView>(MenuBarView::Parts{.host = parts_.host,
                                                                      .commands = parts_.commands,
                                                                      .main = parts_.main,
                                                                      .clocks = parts_.clocks,
                                                                      .ticker = parts_.ticker,
                                                                      .openPreferences = parts_.openPreferences,
                                                                      .quit = parts_.quit,
                                                                      .shadow = parts_.shadow},
                                                   std::move(input));
        } else if (panel_->isVisible()) {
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

void TrayPresenter::activate() {
    if (!panel_) return;
    if (panel_->isVisible()) {
        panel_->hide();
        return;
    }
    // The click on the icon that took the activation from the panel already closed it.
    if (panel_->closedFromOutside(reopenGuard)) return;
    panel_->setInput(parts_.host.panelInput());
    panel_->adjustSize();
    const QRect iconGeometry = icon_ ? icon_->geometry() : QRect();
    const QPoint pointer = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(iconGeometry.isEmpty() ? pointer : iconGeometry.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    // The panel is placed; the window's shadow lies around it.
    const QMargins margins = panel_->margins();
    const QSize size = panel_->size().shrunkBy(margins);
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
    panel_->move(placement(size, iconGeometry, pointer, available) - QPoint(margins.left(), margins.top()));
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
}

std::optional<MenuBarLook> TrayPresenter::look() const { return look_; }

QImage TrayPresenter::iconImage() const {
    if (!look_) return {};
    return MenuBarIcon::image(*look_).icon.pixmap(QSize(MenuBarIcon::width, MenuBarIcon::height), 1.0).toImage();
}

bool TrayPresenter::panelIsOpen() const { return panel_ && panel_->isVisible(); }

QPoint TrayPresenter::placement(QSize size, QRect iconGeometry, QPoint pointer, QRect available) {
    const QRect anchor = iconGeometry.isEmpty() ? QRect(pointer, QSize(1, 1)) : iconGeometry;
    const bool below = anchor.center().y() < available.center().y();
    const int x = anchor.left() + anchor.width() / 2 - size.width() / 2;
    const int y = below ? anchor.bottom() + 1 : anchor.top() - size.height();
    return {clampInto(x, available.left(), available.right() + 1 - size.width()),
            clampInto(y, available.top(), available.bottom() + 1 - size.height())};
}

} // namespace velkaro
