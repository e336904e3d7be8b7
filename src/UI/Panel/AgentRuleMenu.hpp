#pragma once

#include "UI/Panel/Model/PanelState.hpp"

#include <QPoint>

#include <functional>
#include <optional>
#include <string>

class QMenu;
class QWidget;

namespace velkaro {

// The context menu of an agent's header and of its session lines: the go-to command and a
// divider when there is a go-to; then "This agent is working" and "Ignore this agent",
// each checked while it is the agent's rule: checking one sets that rule (and so replaces
// the other), unchecking it sets `automatic`; a divider; "Open agent settings…". Every
// item hands its command to `perform`.
struct AgentRuleMenu {
    std::string agentID;
    AgentRule rule = AgentRule::automatic;
    std::optional<PanelAction> goTo{};
    std::function<void(const PanelAction&)> perform;

    // Adds the items to `menu`, which should be empty.
    void fill(QMenu& menu) const;
    // Opens the menu for `owner` at `globalPosition` without waiting for it; it is deleted
    // when it closes (or with `owner`). Returns it.
    QMenu* popup(QWidget& owner, QPoint globalPosition) const;
};

} // namespace velkaro
