/*
 * Builds an agent's context menu from `PanelAction` values and turns a triggered item back into
 * one of them. `popup` makes the menu and lets `fill` add the items. Their handlers hold copies of
 * the callback, the agent's ID and the choice, so the open menu doesn't need the `AgentRuleMenu`
 * it came from.
 */
#include "UI/Panel/AgentRuleMenu.hpp"

#include "UI/Panel/FocusMark.hpp"
#include "UI/Panel/Model/PanelText.hpp"

#include <QMenu>

namespace velkaro {
namespace {

QString qText(const std::string& text) { return QString::fromStdString(text); }

} // namespace

void AgentRuleMenu::fill(QMenu& menu) const {
    const auto send = [perform = perform](const PanelAction& action) {
        if (perform) perform(action);
    };
    if (goTo) {
        QObject::connect(menu.addAction(qText(PanelText::title(*goTo))), &QAction::triggered, &menu,
                         [send, action = *goTo] { send(action); });
        menu.addSeparator();
    }
    for (const AgentRule choice : {AgentRule::alwaysWorkingWhileOpen, AgentRule::ignore}) {
        QAction* item = menu.addAction(qText(PanelText::title(PanelAction::setAgentRule(agentID, choice))));
        item->setCheckable(true);
        item->setChecked(rule == choice);
        // Qt has flipped the check by the time `triggered` fires, so `checked` is the new state:
        // clicking the ticked rule gives false and sends `automatic`, clicking the other gives
        // true and sends that choice.
        QObject::connect(item, &QAction::triggered, &menu, [send, id = agentID, choice](bool checked) {
            send(PanelAction::setAgentRule(id, checked ? choice : AgentRule::automatic));
        });
    }
    menu.addSeparator();
    QObject::connect(menu.addAction(qText(PanelText::title(PanelAction::openAgentSettings()))), &QAction::triggered, &menu,
                     [send] { send(PanelAction::openAgentSettings()); });
}

QMenu* AgentRuleMenu::popup(QWidget& owner, QPoint globalPosition) const {
    auto* menu = new QMenu(&owner);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fill(*menu);
    FocusMark::highlightFirstForKeys(*menu); // the menu key or Shift+F10 opened it
    menu->popup(globalPosition);
    return menu;
}

} // namespace velkaro
