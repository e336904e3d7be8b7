#pragma once

#include "UI/Panel/AnimatedStack.hpp"
#include "UI/Panel/AnimatedValue.hpp"
#include "UI/Panel/Model/Reveal.hpp"
#include "UI/Panel/PanelContext.hpp"
#include "UI/Panel/Timing.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace velkaro {

// Opens and closes a block of rows vertically: the content keeps its full height and is
// shown through a top-aligned clip that grows from nothing to that height while the
// content fades in, and the reverse (`Reveal` has the numbers). While closed or closing it
// takes no clicks and is hidden from assistive technologies. The box is drawn at its clip's
// height (`currentHeight`); its height for a width is where that clip settles.
//
// A `bleed` lets the content's hover highlights reach that far beyond each side of the
// place the box is given: its parent widens the box by `bleed` on either side, and the
// content sits that far in. Main thread only.
class RevealBox final : public QWidget, public MovingHeight {
  public:
    // The bleed of the agent list's blocks: row highlights reach 5 beyond a row.
    static constexpr double rowHoverBleed = 5;

    RevealBox(PanelContext& context, QWidget* content, double bleed = 0, QWidget* parent = nullptr);
    ~RevealBox() override;

    // Opens or closes the block of full height `height`. The opening and closing progress,
    // and a new height, move with `timing` (the list's disclose and conceal curves), or land
    // at once without one and while motion is reduced.
    void setOpen(bool isOpen, double height, const std::optional<Timing>& timing);

    [[nodiscard]] bool isOpen() const { return isOpen_; }
    [[nodiscard]] double bleed() const { return bleed_; }
    [[nodiscard]] QWidget& content() const { return *content_; }
    // How the block is drawn now.
    [[nodiscard]] Reveal reveal() const;

    [[nodiscard]] double currentHeight() const override { return reveal().visibleHeight; }
    void setOnHeightChange(std::function<void()> onChange) override { onHeightChange_ = std::move(onChange); }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void apply();

    PanelContext& context_;
    QWidget* content_;
    double bleed_;
    bool isOpen_ = false;
    std::unique_ptr<AnimatedValue> natural_;
    std::unique_ptr<AnimatedValue> progress_;
    std::function<void()> onHeightChange_;
    double lastHeight_ = -1;
};

} // namespace velkaro
