#pragma once

#include "UI/Panel/AgentRowView.hpp"
#include "UI/Panel/AgentRuleMenu.hpp"
#include "UI/Panel/AnimatedStack.hpp"
#include "UI/Panel/GoToRow.hpp"
#include "UI/Panel/Model/ChildLayout.hpp"
#include "UI/Panel/Model/PanelState.hpp"
#include "UI/Panel/PanelContext.hpp"
#include "UI/Panel/RevealBox.hpp"

#include <QAbstractButton>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velkaro {

class AgentChildView;

// A block of rows shown through a `RevealBox` that reaches 5 beyond each side of its place,
// so that the rows' hover highlights are not cut by the reveal's clip: the box and its
// content span the widened width, and the rows inside bleed into it themselves.
class RevealRows final : public QWidget, public MovingHeight, public Bleeding {
  public:
    RevealRows(PanelContext& context, QWidget* content, QWidget* parent = nullptr);

    // Opens or closes the block of full height `height`, moving with `timing`; the same
    // target again changes nothing, so a running move goes on.
    void setOpen(bool isOpen, double height, const std::optional<Timing>& timing);
    [[nodiscard]] RevealBox& box() const { return *box_; }

    [[nodiscard]] double currentHeight() const override { return box_->currentHeight(); }
    void setOnHeightChange(std::function<void()> onChange) override { box_->setOnHeightChange(std::move(onChange)); }
    [[nodiscard]] double bleed() const override { return GoToRow::bleedWidth; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override { return box_->heightForWidth(width); }
    [[nodiscard]] QSize sizeHint() const override { return box_->sizeHint(); }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    RevealBox* box_;
    std::optional<std::pair<bool, double>> target_;
};

// The header of an agent group that has session lines: a plain button over the whole row
// that opens and closes the group; Tab reaches it, and then it shows the focus mark around
// the row, clear of the chevron and at least 1 clear of the logo's state ring (left out
// where it would come nearer): as a go-to row, it is 5 wider than the row on each side
// (`Bleeding`), and only the row takes clicks. Enter and Space
// click it. Assistive technologies read the agent's name and its counts with the value
// "Expanded" or "Collapsed" and the states expandable and expanded or collapsed; its
// context menu is the group's rule menu.
class GroupHeaderButton final : public QAbstractButton, public Bleeding {
  public:
    GroupHeaderButton(AgentRowView* row, QWidget* parent = nullptr);

    void setSpoken(const QString& name, bool isOpen, const QString& help);
    void setRuleMenu(std::optional<AgentRuleMenu> menu) { menu_ = std::move(menu); }
    [[nodiscard]] const std::optional<AgentRuleMenu>& ruleMenu() const { return menu_; }
    [[nodiscard]] AgentRowView& row() const { return *row_; }

    [[nodiscard]] double bleed() const override { return GoToRow::bleedWidth; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& position) const override;

  private:
    AgentRowView* row_;
    std::optional<AgentRuleMenu> menu_;
};

// The session lines of one group, one go-to row (corner radius 6) per line in order, each
// with the group's rule menu when it has a go-to, and an empty strip of 4 below the last.
// Lines that come, go or change do so at once. It spans the widened width of its reveal.
class SessionLines final : public QWidget {
  public:
    SessionLines(PanelContext& context, std::function<void(const PanelAction&)> perform, QWidget* parent = nullptr);

    void setLines(const PanelGroup& group, ChildLayout layout);
    [[nodiscard]] const std::vector<GoToRow*>& rows() const { return rows_; }
    [[nodiscard]] AgentChildView& line(const GoToRow& row) const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override { return {width(), heightForWidth(width())}; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void place();

    PanelContext& context_;
    std::function<void(const PanelAction&)> perform_;
    std::map<std::string, GoToRow*> byID_;
    std::vector<GoToRow*> rows_;
};

// One agent in the agent list: its header row and, revealed under it while the group is
// open, its session lines. A header with session lines is a `GroupHeaderButton` whose
// click calls `toggle`, with the detail where it fits and a chevron; one without is a
// go-to row (corner radius 12) with its detail beside the title when idle and below it
// otherwise. The group is 5 wider than its place on each side (`Bleeding`) for the
// highlights. Main thread only.
class AgentGroupView final : public AnimatedStack, public Bleeding {
  public:
    AgentGroupView(PanelContext& context, std::function<void(const PanelAction&)> perform, std::function<void()> toggle,
                   QWidget* parent = nullptr);
    ~AgentGroupView() override;

    // Shows `group`, open or not, its lines in `layout` revealed at `childrenHeight`. An
    // opening, a closing and a new height move with `timing`, or land at once without it.
    void setGroup(const PanelGroup& group, bool isOpen, ChildLayout layout, double childrenHeight,
                  const std::optional<Timing>& timing);
    [[nodiscard]] const PanelGroup& group() const { return group_; }
    [[nodiscard]] bool isOpen() const { return isOpen_; }

    [[nodiscard]] AgentRowView& header() const { return *row_; }
    // What Tab stops at, top to bottom: the header's toggle, or its go-to row when that
    // leads somewhere; then, while the group is open, the session lines that lead somewhere.
    [[nodiscard]] std::vector<QWidget*> tabStops() const;
    // The header's holder: a toggle for a group with lines, else a go-to row.
    [[nodiscard]] GroupHeaderButton* toggleButton() const { return toggle_; }
    [[nodiscard]] GoToRow* goToHeader() const { return goTo_; }
    [[nodiscard]] RevealRows& reveal() const { return *reveal_; }
    [[nodiscard]] SessionLines& lines() const { return *lines_; }

    [[nodiscard]] double bleed() const override { return GoToRow::bleedWidth; }

  private:
    // Makes the header's holder fit whether the group has lines; true when it changed.
    bool holdHeader(bool hasLines);

    PanelContext& context_;
    std::function<void(const PanelAction&)> perform_;
    std::function<void()> onToggle_;
    PanelGroup group_;
    bool isOpen_ = false;
    AgentRowView* row_;
    GroupHeaderButton* toggle_ = nullptr;
    GoToRow* goTo_ = nullptr;
    SessionLines* lines_;
    RevealRows* reveal_;
};

} // namespace velkaro
