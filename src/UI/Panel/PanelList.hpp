#pragma once

#include "UI/Panel/AnimatedStack.hpp"
#include "UI/Panel/Model/PanelState.hpp"
#include "UI/Panel/PanelContext.hpp"
#include "UI/Panel/Timing.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velkaro {

// What the agent list shows of one panel state.
struct AgentListContent {
    std::vector<PanelGroup> groups{};
    std::vector<PanelGroup> moreIdle{};
    std::optional<std::string> moreIdleTitle{}; // none: no folded groups, no row for them
    std::optional<std::string> emptyText{};
    std::optional<PanelAction> emptyAction{};
    bool operator==(const AgentListContent&) const = default;
};

// What the agent list starts with when it is first shown; afterwards it keeps its own.
struct AgentListStart {
    bool startsExpanded = false;     // the folded idle groups start open
    GroupDisclosure disclosure{};    // groups whose open or closed choice starts toggled
    bool operator==(const AgentListStart&) const = default;
};

// The panel's slot for the agent list: shown below the head's divider, given the list's
// content at each evaluation of the panel with the timing its changes move with (none:
// they land at once). It keeps its expansion and disclosure across evaluations. Its drawn
// height may move on its own; the panel follows it.
class PanelList : public QWidget, public MovingHeight {
  public:
    using QWidget::QWidget;
    virtual void setContent(const AgentListContent& content, const std::optional<Timing>& timing) = 0;
    // The list is at most `height` high besides its own cap; above it, it scrolls.
    virtual void setHeightLimit(double height) = 0;
    // The controls that Tab stops at, top to bottom: none that a closed group or the folded
    // idle groups hide.
    [[nodiscard]] virtual std::vector<QWidget*> tabStops() const = 0;
    // Scrolls the list so that `stop`, one of its Tab stops, shows whole.
    virtual void reveal(QWidget& stop) = 0;
};

// The agent list of a panel, as a child of `parent`. Until the list is built this is an
// empty frame of no height.
[[nodiscard]] PanelList* makePanelList(PanelContext& context, const AgentListStart& start,
                                       std::function<void(const PanelAction&)> perform, QWidget* parent);

} // namespace velkaro
