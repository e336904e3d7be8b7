/*
 * Constructs the `AgentList` behind the `PanelList` interface, so that callers need not know the
 * concrete type.
 */
#include "UI/Panel/PanelList.hpp"

#include "UI/Panel/AgentList.hpp"

namespace velkaro {

PanelList* makePanelList(PanelContext& context, const AgentListStart& start, std::function<void(const PanelAction&)> perform,
                         QWidget* parent) {
    return new AgentList(context, start, std::move(perform), parent);
}

} // namespace velkaro
