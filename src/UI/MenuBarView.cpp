#include "UI/MenuBarView.hpp"

#include "UI/Panel/Model/PanelCommands.hpp"
#include "UI/Panel/Model/StatusItemHost.hpp"
#include "UI/Panel/PanelView.hpp"

#include <QKeyEvent>
#include <QVBoxLayout>

namespace velkaro {

MenuBarView::MenuBarView(Parts parts, PanelInput input)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), parts_(std::move(parts)),
      dispatcher_(parts_.commands, holder_) {
    setObjectName(QStringLiteral("status-panel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    StatusItemHost& host = parts_.host;
    panel_ = new PanelView(
        PanelView::Parts{
            .snapshot = PanelSnapshot::of(std::move(input)),
            .enabled = {[&host] { return host.enabled(); }, [&host](bool on) { host.setEnabled(on); }},
            .mode = {[&host] { return host.mode(); }, [&host](AwakeMode mode) { host.setMode(mode); }},
            .perform = [this](const PanelAction& action) { dispatcher_.perform(action, parts_.openPreferences); },
            .openPreferences = [this] { if (parts_.openPreferences) parts_.openPreferences(); },
            .quit = [this] { if (parts_.quit) parts_.quit(); },
        },
        PanelContext::Services{.main = parts_.main, .clocks = parts_.clocks, .ticker = parts_.ticker}, this);
    panel_->context().setPanelIsOpen(false);
    layout->addWidget(panel_);
    // The probe draws nothing; it only watches the window it sits in.
    auto* probe = new WindowVisibility({[this] { return isOpen_; }, [this](bool open) { openChanged(open); }}, holder_,
                                       parts_.main, this);
    probe->setFixedSize(0, 0);
    host.refreshHelperStatus();
}

MenuBarView::~MenuBarView() = default;

void MenuBarView::setInput(PanelInput input) { panel_->setSnapshot(PanelSnapshot::of(std::move(input))); }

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
