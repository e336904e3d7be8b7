#pragma once

#include "UI/Panel/AgentRuleMenu.hpp"
#include "UI/Panel/AnimatedStack.hpp"
#include "UI/Panel/Model/PanelState.hpp"

#include <QWidget>

#include <functional>
#include <optional>

class QKeyEvent;

namespace velkaro {

// A row of the agent list that brings the agent's terminal or editor to the front: a
// single click on it performs its go-to action, and while the pointer is over it a faint
// rounded highlight (the text colour at 7 %, corner radius `radius`) shows behind it, 5
// wider than the row on each side. The widget itself is that much wider (`Bleeding`) and
// holds the row 5 in from either side; only the row's own rectangle counts for the
// pointer. A row without an action keeps its look and ignores clicks, though it still
// notes the pointer. For assistive technologies it is one element named `spoken`, with
// the help as its description and, with an action, one press action under the action's
// title. The highlight changes at once. A row with an action is a stop of Tab: it then
// shows the focus mark in the highlight's shape, and Enter or Space performs its action as
// a click does. Main thread only.
class GoToRow final : public QWidget, public Bleeding {
  public:
    static constexpr double bleedWidth = 5;
    static constexpr double highlightOpacity = 0.07;
    static constexpr double headerRadius = 12;
    static constexpr double sessionRadius = 6;

    GoToRow(QWidget* row, double radius, std::function<void(const PanelAction&)> perform, QWidget* parent = nullptr);

    // The action, the row's spoken label and its help tag.
    void setAction(std::optional<PanelAction> action, const QString& spoken, const QString& help);
    [[nodiscard]] const std::optional<PanelAction>& action() const { return action_; }
    // The menu its context menu shows; none: it has no context menu.
    void setRuleMenu(std::optional<AgentRuleMenu> menu) { menu_ = std::move(menu); }
    [[nodiscard]] const std::optional<AgentRuleMenu>& ruleMenu() const { return menu_; }

    [[nodiscard]] QWidget& row() const { return *row_; }
    [[nodiscard]] double radius() const { return radius_; }
    [[nodiscard]] bool isUnderPointer() const { return underPointer_; }
    [[nodiscard]] bool showsHighlight() const { return underPointer_ && action_.has_value(); }
    // The row's rectangle, 5 in from either side.
    [[nodiscard]] QRect rowRect() const;

    [[nodiscard]] double bleed() const override { return bleedWidth; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void setUnderPointer(bool under);

    QWidget* row_;
    double radius_;
    std::function<void(const PanelAction&)> perform_;
    std::optional<PanelAction> action_;
    std::optional<AgentRuleMenu> menu_;
    bool underPointer_ = false;
    bool pressed_ = false;
};

} // namespace velkaro
