#include "App/Scenes.hpp"

#include "App/StateAggregator.hpp"

#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

namespace velkaro {

StatusItem::StatusItem(bool trayAvailable) : trayAvailable_(trayAvailable) {}

StatusItem::~StatusItem() = default;

bool StatusItem::systemTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void StatusItem::setInserted(bool inserted) {
    const bool show = inserted && trayAvailable_;
    if (show == shown()) return;
    if (!show) {
        icon_.reset();
        return;
    }
    icon_ = std::make_unique<QSystemTrayIcon>(QIcon(image()));
    icon_->setToolTip(toolTip_);
    icon_->show();
}

void StatusItem::setToolTip(const QString& text) {
    if (text == toolTip_) return;
    toolTip_ = text;
    if (icon_) icon_->setToolTip(text);
}

QPixmap StatusItem::image() {
    QPixmap pixmap(imageSize, imageSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(128, 128, 128));
    painter.drawEllipse(QRectF(2, 2, imageSize - 4, imageSize - 4));
    return pixmap;
}

void MenuBarToolTip::update(const StateAggregator& /*hub*/, StatusItem& item) {
    item.setToolTip(QStringLiteral("agent zumbrel"));
}

bool MenuBarIconBinding::get() const { return hub.showMenuBarIcon(); }

void MenuBarIconBinding::set(bool value) const {
    if (value == hub.showMenuBarIcon()) return;
    hub.setShowMenuBarIcon(value);
}

SettingsWindow::SettingsWindow() : window_(std::make_unique<QWidget>()) {
    window_->setObjectName(QStringLiteral("settings"));
    auto* layout = new QVBoxLayout(window_.get());
    auto* content = new QWidget(window_.get());
    content->setObjectName(QStringLiteral("settings-content"));
    layout->addWidget(content);
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::open() {
    window_->show();
    window_->raise();
    window_->activateWindow();
}

} // namespace velkaro
