#pragma once

#include "UI/Panel/AnimatedValue.hpp"
#include "UI/Panel/Model/ColorLevels.hpp"
#include "UI/Panel/Model/RobotLook.hpp"
#include "UI/Panel/PanelContext.hpp"
#include "UI/Panel/Robot/RobotLayers.hpp"

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>
#include <optional>
#include <string>
#include <string_view>

namespace velkaro {

// The mascot for one look: the tile and the body view with the look's colour levels, the
// overlay view above them (not levelled), all cut to a square with continuous corners and a
// hairline rim, and the look's badge over the bottom trailing corner. Its side is 100 ×
// the context's `robotUnit` points; every measure is in that unit.
//
// The widget holds the figure's square at its top left and reaches past it to the right and
// below, as far as the badge does (the badge is not cut). It takes no clicks: they reach the
// widget beneath, which counts taps (`RobotHero`). It tells its layer views what to show: the
// look, whether they may move (the panel is open, reduce motion is off, no time is frozen),
// the frozen time, since when the figure floats (it floats when it may move and the look
// bobs) and the taps. Main thread only; the context must outlive it.
class RobotFigure final : public QWidget {
  public:
    // In units of `robotUnit`.
    static constexpr double cornerRadiusInUnits = 22.5;
    static constexpr double badgeSideInUnits = 28;

    explicit RobotFigure(PanelContext& context, QWidget* parent = nullptr);
    ~RobotFigure() override;
    RobotFigure(const RobotFigure&) = delete;
    RobotFigure& operator=(const RobotFigure&) = delete;

    // Shows `look` from now on. When `animated`, its colour levels and its badge come in with
    // the state-change spring (the layer views animate their own parts while they may move);
    // otherwise at once.
    void setLook(const RobotLook& look, bool animated);
    [[nodiscard]] const RobotLook& look() const { return look_; }
    void setTaps(int taps);

    [[nodiscard]] double unit() const { return unit_; }
    [[nodiscard]] double side() const;
    [[nodiscard]] double cornerRadius() const { return cornerRadiusInUnits * unit(); }
    // The rounded square that cuts the figure, in the widget's coordinates.
    [[nodiscard]] QPainterPath outline() const;
    // Where the badge stands: a square of 28 units over the bottom trailing corner, 7 units
    // right of the figure's edge and 5 below it.
    [[nodiscard]] QRectF badgeFrame() const;
    // How far the badge has come in: 0 gone, 1 fully there; it grows from 0.6 of its size.
    [[nodiscard]] double badgePresence() const { return presence_.value(); }
    // The colour of badge `symbol`'s glyph on `palette`: red for batteries, orange else.
    [[nodiscard]] static QColor badgeInk(std::string_view symbol, const QPalette& palette);

    // The scene both layer views show.
    [[nodiscard]] const RobotScene& scene() const { return scene_; }
    [[nodiscard]] RobotBodyView& bodyView() { return *body_; }
    [[nodiscard]] RobotOverlayView& overlayView() { return *overlay_; }

    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void place();
    void refresh(const PanelContext::Values& values);
    void showLevels();
    // The layer views composed and cut to the outline, for a paint at `ratio`.
    [[nodiscard]] const QImage& composed(double now, double ratio);
    // The rim and the badge as shown now, over the whole widget.
    [[nodiscard]] const QImage& finish(double ratio);
    [[nodiscard]] const QImage& mask(double ratio);

    PanelContext& context_;
    double unit_;
    RobotLook look_;
    int taps_ = 0;
    std::optional<double> floatBegan_;
    bool floats_ = false;
    RobotScene scene_;
    RobotBodyView* body_;
    RobotOverlayView* overlay_;
    // The colour levels move from `levelsFrom_` to the look's as `levelsProgress_` goes to 1.
    ColorLevels levelsFrom_;
    AnimatedValue levelsProgress_;
    AnimatedValue presence_;
    std::optional<std::string> badgeShown_; // also while it goes out
    Observable<PanelContext::Values>::Subscription subscription_;
    // Pictures kept between paints, each with what it shows.
    QImage composed_;
    std::optional<std::pair<int, int>> composedRevisions_; // of the body and the overlay, while kept
    QImage mask_;
    QImage finish_;
    struct FinishKey {
        double ratio = 0;
        std::optional<std::string> badge;
        double presence = 0;
        QRgb window = 0;
        QRgb text = 0;
        bool operator==(const FinishKey&) const = default;
    };
    std::optional<FinishKey> finishKey_;
};

} // namespace velkaro
