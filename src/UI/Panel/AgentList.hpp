#pragma once

#include "UI/Panel/AgentGroupView.hpp"
#include "UI/Panel/AnimatedStack.hpp"
#include "UI/Panel/Model/AgentListLayout.hpp"
#include "UI/Panel/MoreIdleRow.hpp"
#include "UI/Panel/PanelList.hpp"
#include "UI/Panel/TextFit.hpp"

#include <QScrollArea>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velkaro {

class LinkButton;

// What the list shows when no agent is listed: the empty text in the callout font and
// the secondary colour, centred and wrapped onto as many lines as it needs, and under it,
// 6 apart, the action as a link when there is one; padded 24 on the sides and 20 above
// and below.
class EmptyAgentList final : public QWidget {
  public:
    static constexpr int paddingX = 24;
    static constexpr int paddingY = 20;
    static constexpr int spacing = 6;

    EmptyAgentList(std::function<void(const PanelAction&)> perform, QWidget* parent = nullptr);

    void set(const std::string& text, const std::optional<PanelAction>& action);
    [[nodiscard]] const QString& text() const { return text_; }
    // The action's link; none without an action.
    [[nodiscard]] LinkButton* link() const { return link_; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override { return {width(), heightForWidth(width())}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void place();

    std::function<void(const PanelAction&)> perform_;
    QString text_;
    std::optional<PanelAction> action_;
    LinkButton* link_ = nullptr;
};

// The list's scroll view: a scroll area without a frame whose own bars never show; a thin
// indicator drawn over the list's right padding shows where it stands and can be dragged.
// While scrolling is off it ignores the wheel and stays at the top.
class ListScroller final : public QScrollArea {
  public:
    explicit ListScroller(QWidget* parent = nullptr);

    void setScrolls(bool scrolls);
    [[nodiscard]] bool scrolls() const { return scrolls_; }
    [[nodiscard]] QWidget& indicator() const { return *indicator_; }

  protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QWidget* indicator_;
    bool scrolls_ = false;
};

// The agent list, the middle of the panel: one group per agent, the idle groups that did
// not fit folded behind the more-idle row, or the empty state. Its content is padded 13
// on the sides and 8 above and below and is shown in a scroll view at most 300 high (less
// under a lower height limit) that scrolls only when the estimated height of its content
// exceeds that, and is otherwise as high as its content.
//
// It keeps which groups the user opened or closed and whether the folded groups show, and
// forgets a group's choice when the group turns active or idle or goes. Opening and
// closing move with the disclose and conceal curves, a change of the session-line layouts
// with the state-change spring, and the panel's own changes with the timing it gives;
// changes inside an open group land at once; nothing moves while motion is reduced.
// Texts are measured with `TextFit`. Main thread only.
class AgentList final : public PanelList {
  public:
    AgentList(PanelContext& context, const AgentListStart& start, std::function<void(const PanelAction&)> perform,
              QWidget* parent = nullptr);
    ~AgentList() override;

    void setContent(const AgentListContent& content, const std::optional<Timing>& timing) override;
    void setHeightLimit(double height) override;
    [[nodiscard]] std::vector<QWidget*> tabStops() const override;
    void reveal(QWidget& stop) override;
    // The most the scroll view is high: 300, or the height limit where that is lower.
    [[nodiscard]] double cap() const { return cap_; }
    [[nodiscard]] const AgentListContent& content() const { return content_; }

    // What a click on a group's header or on the more-idle row does. An opening scrolls the
    // list, as it moves, so that the rows it reveals come into sight under the row that
    // opened them (which stays in sight).
    void toggle(const std::string& agentID);
    void toggleExpanded();

    [[nodiscard]] bool isExpanded() const { return isExpanded_; }
    [[nodiscard]] const GroupDisclosure& disclosure() const { return disclosure_; }
    // The estimated height of the list's content, and whether the list scrolls.
    [[nodiscard]] double estimate() const;
    [[nodiscard]] bool scrolls() const { return AgentListLayout::scrolls(estimate(), cap_); }

    // The group view of `agentID`, among the shown or the folded groups; none when absent.
    [[nodiscard]] AgentGroupView* group(const std::string& agentID) const;
    [[nodiscard]] AnimatedStack& listContent() const { return *stack_; }
    [[nodiscard]] ListScroller& scroller() const { return *scroller_; }
    [[nodiscard]] EmptyAgentList& emptyState() const { return *empty_; }
    [[nodiscard]] MoreIdleRow& moreIdleRow() const { return *moreIdle_; }
    [[nodiscard]] RevealRows& foldedGroups() const { return *folded_; }
    [[nodiscard]] bool showsEmptyState() const { return content_.emptyText.has_value(); }

    [[nodiscard]] double currentHeight() const override;
    void setOnHeightChange(std::function<void()> onChange) override { onHeightChange_ = std::move(onChange); }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override { return {width(), heightForWidth(width())}; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    using Views = std::map<std::string, AgentGroupView*>;

    // The views of `groups`, in order, reusing those of `views` by identity; views no
    // longer shown are retired.
    std::vector<AgentGroupView*> sync(Views& views, AnimatedStack& stack, const std::vector<PanelGroup>& groups,
                                      const std::optional<Timing>& timing);
    void present(AgentGroupView& view, const PanelGroup& group, const std::optional<Timing>& timing);
    [[nodiscard]] const PanelGroup* find(const std::string& agentID) const;
    [[nodiscard]] std::optional<Timing> disclosureTiming(bool isOpenNow) const;
    void placeContent();
    void heightMoved();
    // Scrolls the block that is opening into sight; forgets it once it has settled.
    void followOpening();

    PanelContext& context_;
    std::function<void(const PanelAction&)> perform_;
    TextFitMeasure measure_;
    AgentListContent content_;
    bool isExpanded_;
    GroupDisclosure disclosure_;
    std::optional<std::map<std::string, PanelGroup::Kind>> kinds_;
    std::optional<std::vector<ChildLayout>> layouts_;

    EmptyAgentList* empty_;
    ListScroller* scroller_;
    AnimatedStack* stack_;
    MoreIdleRow* moreIdle_;
    AnimatedStack* foldedStack_;
    RevealRows* folded_;
    Views shownViews_;
    Views foldedViews_;
    std::vector<AgentGroupView*> shownOrder_;  // the shown groups' views, top to bottom
    std::vector<AgentGroupView*> foldedOrder_; // the folded groups' views, top to bottom
    std::vector<QPointer<AgentGroupView>> retired_;
    // The block that opens: from the top of `first` to the bottom of `revealed`.
    struct Opening {
        QPointer<QWidget> first;
        QPointer<RevealRows> revealed;
    };
    std::optional<Opening> opening_;
    std::function<void()> onHeightChange_;
    double lastHeight_ = -1;
    double cap_ = AgentListLayout::maxHeight;
};

} // namespace velkaro
