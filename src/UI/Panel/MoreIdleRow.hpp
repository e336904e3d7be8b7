#pragma once

#include "UI/Panel/AnimatedValue.hpp"
#include "UI/Panel/Model/AgentListLayout.hpp"
#include "UI/Panel/PanelContext.hpp"
#include "UI/Panel/Timing.hpp"

#include <QAbstractButton>

#include <functional>
#include <memory>

namespace velkaro {

// The row that stands for the idle agent groups folded out of the list ("2 more idle
// agents") and reveals or hides them. It looks like an idle agent's header: in the 34-wide
// column a 28 × 28 tile (the text colour at 7 %, continuous corners of radius 8) with an
// ellipsis, 8 apart the title in the body font, and a chevron at the end, turned down
// while expanded; all in the secondary colour, 36 high, clickable over its whole
// rectangle. A click asks `onToggle`; the list decides and calls `setExpanded` back. Tab
// reaches it, and then it shows the focus mark around its rectangle; Enter and Space
// click it.
// Assistive technologies read the title with the value "Expanded" or "Collapsed", and the
// states expandable and expanded or collapsed. Main thread only.
class MoreIdleRow final : public QAbstractButton {
  public:
    static constexpr int rowHeight = static_cast<int>(AgentListLayout::moreIdleRowHeight);
    static constexpr double tileSide = 28;
    static constexpr double tileRadius = 8;
    static constexpr double tileOpacity = 0.07;

    MoreIdleRow(PanelContext& context, std::function<void()> onToggle, QWidget* parent = nullptr);
    ~MoreIdleRow() override;

    void setTitle(const QString& title);
    // The chevron's turn moves with `timing`, or at once without one.
    void setExpanded(bool expanded, const std::optional<Timing>& timing);
    [[nodiscard]] bool isExpanded() const { return expanded_; }
    [[nodiscard]] double chevronTurn() const { return turn_->value(); }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int /*width*/) const override { return rowHeight; }
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    PanelContext& context_;
    bool expanded_ = false;
    std::unique_ptr<AnimatedValue> turn_;
};

} // namespace velkaro
