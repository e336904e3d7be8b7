#include "UI/Panel/PanelList.hpp"

namespace velkaro {
namespace {

// An empty frame in the list's place.
class EmptyPanelList final : public PanelList {
  public:
    explicit EmptyPanelList(QWidget* parent) : PanelList(parent) { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed); }
    void setContent(const AgentListContent& /*content*/, const std::optional<Timing>& /*timing*/) override {}
    [[nodiscard]] double currentHeight() const override { return 0; }
    void setOnHeightChange(std::function<void()> /*onChange*/) override {}
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int /*width*/) const override { return 0; }
};

} // namespace

PanelList* makePanelList(PanelContext& /*context*/, const AgentListStart& /*start*/,
                         std::function<void(const PanelAction&)> /*perform*/, QWidget* parent) {
    return new EmptyPanelList(parent);
}

} // namespace velkaro
