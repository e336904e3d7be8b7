#pragma once

#include "UI/Panel/Model/ChildLayout.hpp"
#include "UI/Panel/Model/PanelState.hpp"

#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

namespace velkaro {

class CountingText;
class PanelContext;

// One session line under an open agent group, indented 42 so that its text starts under
// the header's title. With a detail: the label (callout, one line, shortened at its end)
// and the detail (callout, digits of one width, secondary), side by side 12 apart in a
// line 24 high for `oneLine`, where the detail keeps its whole width and only the label
// gives way; or the detail under the label in a line 40 high for `twoLines`, where a long
// detail first shrinks to 0.8 of its size and is then shortened at its end. Without a
// detail: the label alone in the secondary colour, 24 high. It takes no clicks: the go-to
// row that holds it does. Main thread only.
class AgentChildView final : public QWidget {
  public:
    static constexpr double smallestDetailScale = 0.8;

    explicit AgentChildView(PanelContext& context, QWidget* parent = nullptr);
    ~AgentChildView() override;

    void setChild(const PanelChild& child, ChildLayout layout);
    [[nodiscard]] const PanelChild& child() const { return child_; }
    [[nodiscard]] ChildLayout layout() const { return layout_; }

    // Where the texts are drawn at `width`, with the texts as shown and the detail's scale.
    struct Frames {
        QRectF label;
        QRectF detail; // empty without a detail
        QString labelShown;
        QString detailShown;
        double detailScale = 1.0;
    };
    [[nodiscard]] Frames frames(int width) const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // `frames(width)`, kept until the child, its layout or the width changes.
    [[nodiscard]] const Frames& laidOut(int width) const;

    PanelChild child_;
    std::unique_ptr<CountingText> detail_;
    ChildLayout layout_ = ChildLayout::oneLine;
    mutable std::optional<std::pair<int, Frames>> laidOut_;
};

} // namespace velkaro
