#include "App/Scenes.hpp"

#include "App/StateAggregator.hpp"

#include <QEvent>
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

// Drops the content once the window is closed or hidden by the application; a window the
// desktop hides (minimised) keeps it.
class SettingsWindow::Closing final : public QObject {
  public:
    explicit Closing(SettingsWindow& owner) : owner_(owner) { owner.window_->installEventFilter(this); }
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() != QEvent::Hide || event->spontaneous() || !owner_.content_) return false;
        QWidget* content = owner_.content_;
        owner_.content_ = nullptr;
        content->hide();
        content->deleteLater(); // not from within its own window's hide
        return false;
    }

  private:
    SettingsWindow& owner_;
};

SettingsWindow::SettingsWindow(Content content) : build_(std::move(content)), window_(std::make_unique<QWidget>()) {
    window_->setObjectName(QStringLiteral("settings"));
    window_->setFixedSize(width, height);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    closing_ = std::make_unique<Closing>(*this);
}

SettingsWindow::~SettingsWindow() {
    window_->removeEventFilter(closing_.get());
    delete content_.data();
}

QWidget* SettingsWindow::content() const { return content_; }

void SettingsWindow::open() {
    if (!content_ && build_) {
        std::unique_ptr<QWidget> content = build_();
        content_ = content.get();
        window_->layout()->addWidget(content.release()); // the window owns it now
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

} // namespace velkaro
