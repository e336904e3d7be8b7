#pragma once

#include "UI/Panel/Model/PanelState.hpp"
#include "UI/TextLines.hpp"

#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;

namespace velkaro {

class AttentionMessage;

// One `PanelAttention` in the panel: the kind's icon and the message, then the actions as
// buttons, on a rounded background faintly tinted by the kind. A dismiss action is a cross
// named "Dismiss"; every other action a link titled with its action's title. Each button
// hands its action to `perform`. The line takes the first of three layouts that fits its
// width: all on one row; for a lone dismiss cross, the message wrapped with the cross at
// its right; else the message wrapped with its lines centred and the actions centred below
// it. It is as wide as it is placed. Main thread only.
class AttentionLine final : public QWidget {
  public:
    enum class Layout { row, besideCross, stacked };

    static constexpr int paddingX = 10;
    static constexpr int paddingY = 6;
    static constexpr double cornerRadius = 8;
    static constexpr double tintOpacity = 0.1;

    explicit AttentionLine(std::function<void(const PanelAction&)> perform, QWidget* parent = nullptr);
    ~AttentionLine() override;

    // Rebuilds the buttons only when the actions change.
    void setAttention(const PanelAttention& attention);
    [[nodiscard]] const PanelAttention& attention() const { return attention_; }

    [[nodiscard]] Layout layoutFor(int width) const;
    [[nodiscard]] const QWidget& message() const;
    [[nodiscard]] std::vector<QAbstractButton*> buttons() const { return buttons_; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    struct Frames; // where the message and each button go at one width
    [[nodiscard]] Frames frames(int width) const;
    void place();

    std::function<void(const PanelAction&)> perform_;
    PanelAttention attention_;
    AttentionMessage* message_;
    std::vector<QAbstractButton*> buttons_;
};

} // namespace velkaro
