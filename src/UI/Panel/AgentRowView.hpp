#pragma once

#include "UI/Panel/AnimatedValue.hpp"
#include "UI/Panel/Model/PanelState.hpp"
#include "UI/Panel/PanelContext.hpp"
#include "UI/Panel/Timing.hpp"

#include <QImage>
#include <QPainterPath>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <utility>

class QPainter;

namespace velkaro {

class CountingText;
class StateRing;

// The disclosure chevron of the agent list: "chevron.right" in the caption size, in a
// frame 10 wide, turned by 90° about its centre (pointing down) at `turn` 1.
namespace DisclosureChevron {
inline constexpr double frameWidth = 10;
void paint(QPainter& painter, const QRectF& frame, double turn, const QColor& ink);
} // namespace DisclosureChevron

// One agent's header row in the agent list: the logo tile in a 34 × 34 column with the
// state ring over it, 8 apart the title (the row's title in the body font on one line,
// shortened in its middle, or at its end when the row has a distinction), then the detail
// (callout, digits of one width, secondary), and for a group that can open a chevron 8
// further, turned down while open. An idle row draws its logo at 0.55.
//
// Where the detail goes: `below` the title (stacked, 44 high), `trailing` after it on the
// same line with a flexible gap of at least 8 (36 high; an idle row's title is secondary
// there, and it gives way before the detail when space is short), or `whereItFits`: the
// trailing arrangement when the whole title and the detail fit beside each other at the
// row's width, else the stacked one. The row takes no clicks: whoever holds it (a toggle,
// a go-to row) does. Main thread only.
class AgentRowView final : public QWidget {
  public:
    enum class SummaryPlace { below, trailing, whereItFits };

    static constexpr double idleLogoOpacity = 0.55;

    AgentRowView(PanelContext& context, QWidget* parent = nullptr);
    ~AgentRowView() override;

    // `isOpen` is present only for a group that can open: the row then has a chevron, whose
    // turn moves with `timing` (at once without one or while motion is reduced).
    void setRow(const PanelRow& row, SummaryPlace summary, std::optional<bool> isOpen, const std::optional<Timing>& timing);
    [[nodiscard]] const PanelRow& row() const { return row_; }
    [[nodiscard]] SummaryPlace summary() const { return summary_; }

    // Whether the detail stands beside the title at `width`.
    [[nodiscard]] bool isTrailing(int width) const;
    [[nodiscard]] bool hasChevron() const { return hasChevron_; }
    // The chevron's turn as drawn now: 0 pointing right, 1 pointing down.
    [[nodiscard]] double chevronTurn() const { return turn_->value(); }
    [[nodiscard]] StateRing& ring() const { return *ring_; }
    // The outline of the state ring in the row's coordinates; empty while the row has none
    // (idle). Whoever marks the row's focus keeps clear of it.
    [[nodiscard]] QPainterPath ringOutline() const;

    // Where the parts are drawn at `width`, with the texts as shown there.
    struct Frames {
        QRectF logo; // the 34 × 34 column
        QRectF title;
        QRectF detail;
        std::optional<QRectF> chevron;
        QString titleShown;
        QString detailShown;
        bool trailing = false;
    };
    [[nodiscard]] Frames frames(int width) const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void placeRing();
    // `frames(width)`, kept until the row or the width changes: the ring's frames repaint
    // the logo column many times a second and need no text measured again.
    [[nodiscard]] const Frames& laidOut(int width) const;
    // The widths of the title and the detail, measured once for each text.
    struct TextWidths {
        double title = 0;
        double detail = 0;
    };
    [[nodiscard]] const TextWidths& textWidths() const;
    // Draws the logo tile with its top-left corner at `origin`: from a picture drawn once
    // for the agent, palette and pixel ratio when the painter stands on whole device
    // pixels at full opacity, else directly.
    void paintLogo(QPainter& painter, QPointF origin);

    PanelContext& context_;
    PanelRow row_;
    SummaryPlace summary_ = SummaryPlace::whereItFits;
    bool hasChevron_ = false;
    bool shown_ = false;
    std::unique_ptr<AnimatedValue> turn_;
    std::unique_ptr<CountingText> detail_;
    StateRing* ring_;
    mutable std::optional<std::pair<int, Frames>> laidOut_;
    mutable std::optional<TextWidths> textWidths_;
    struct LogoKey {
        std::string agentID;
        double ratio = 0;
        qint64 palette = 0;
        bool operator==(const LogoKey&) const = default;
    };
    std::optional<LogoKey> logoKey_;
    QImage logo_;
};

} // namespace velkaro
