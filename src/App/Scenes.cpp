#include "App/Scenes.hpp"

#include "App/HubPanelCommands.hpp"
#include "App/StateAggregator.hpp"
#include "App/SystemTray.hpp"
#include "UI/Panel/Model/StatusItemHost.hpp"
#include "UI/SettingsWidgets.hpp"
#include "UI/TrayPresenter.hpp"
#include "UI/WindowActivation.hpp"

#include "Platform/X11Connection.hpp"


#include <cstdlib>

#include <QEvent>
#include <QGuiApplication>
#include <QVBoxLayout>
#include <QWidget>

namespace velkaro {
namespace {

// Whether a compositor runs on the display: always under Wayland; on X11 when the screen's
// compositing-manager selection (of the first screen) has an owner.
bool compositorRuns(const char* display) {
    if (QGuiApplication::platformName() == QStringLiteral("wayland")) return true;
    if (QGuiApplication::platformName() != QStringLiteral("xcb") || !display) return false;
    const auto x11 = X11Connection::open(display);
    return x11 && x11->selectionOwned("_NET_WM_CM_S0");
}

} // namespace

// The hub as the status item sees it.
class StatusItem::HubHost final : public StatusItemHost {
  public:
    explicit HubHost(StateAggregator& hub) : hub_(hub) {}

    [[nodiscard]] PanelInput panelInput() const override { return hub_.panelInput(); }
    [[nodiscard]] bool enabled() const override { return hub_.enabled(); }
    void setEnabled(bool value) override { hub_.setEnabled(value); }
    [[nodiscard]] AwakeMode mode() const override { return hub_.mode(); }
    void setMode(AwakeMode value) override { hub_.setMode(value); }
    [[nodiscard]] bool iconInserted() const override { return MenuBarIconBinding{hub_}.get(); }
    void refreshHelperStatus() override { hub_.refreshHelperStatus(); }
    void refreshAgentHosts(bool again) override { hub_.refreshAgentHosts(again); }
    void setStatusItemAvailable(bool available) override { hub_.setStatusItemAvailable(available); }
    [[nodiscard]] Subscription subscribe(std::function<void()> handler) override {
        return hub_.objectWillChange().subscribe(std::move(handler));
    }
    void unsubscribe(Subscription subscription) override { hub_.objectWillChange().unsubscribe(subscription); }

  private:
    StateAggregator& hub_;
};

StatusItem::StatusItem(Parts parts)
    : hub_(std::move(parts.hub)), host_(std::make_unique<HubHost>(*hub_)),
      commands_(std::make_unique<HubPanelCommands>(hub_)), tray_(std::move(parts.tray)) {
    if (!tray_) {
        const char* display = std::getenv("DISPLAY");
        tray_ = std::make_unique<SystemTray>(parts.main, parts.watcher, display ? display : "");
    }
    presenter_ = std::make_unique<TrayPresenter>(TrayPresenter::Parts{.host = *host_,
                                                                      .commands = *commands_,
                                                                      .tray = *tray_,
                                                                      .main = parts.main,
                                                                      .clocks = SystemClocks::shared(),
                                                                      .openPreferences = std::move(parts.openPreferences),
                                                                      .quit = std::move(parts.quit),
                                                                      .shadow = compositorRuns(std::getenv("DISPLAY")),
                                                                      .open = std::move(parts.open)});
}

StatusItem::~StatusItem() {
    presenter_.reset(); // before the tray and the host it uses
}

bool StatusItem::shown() const { return presenter_->shown(); }

QImage StatusItem::iconImage() const { return presenter_->iconImage(); }

void MenuBarToolTip::update(const StateAggregator& /*hub*/, StatusItem& item) { item.presenter().updateToolTip(); }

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
    // Where another client unmapped it, the toolkit takes it for shown and its show does
    // nothing; mapped again, the window keeps its content.
    WindowActivation::mapWithdrawn(*window_);
    window_->showNormal(); // also where the desktop minimised it
    SettingsWidgets::bringToFront(*window_);
}

} // namespace velkaro
