#pragma once

#include "UI/Panel/Model/PanelState.hpp"
#include "UI/Panel/PanelContext.hpp"
#include "UI/TextLines.hpp"

#include <QWidget>

#include <memory>

namespace velkaro {

class CountingText;

// The mascot's place in the hero: a square of `side` pixels at the widget's top left that
// shows a pose. This base draws nothing and keeps no pose. A mascot may be larger than its
// square to the right and below (a badge over its corner): the hero places it by its square.
class HeroMascot : public QWidget {
  public:
    static constexpr int side = 96;

    explicit HeroMascot(QWidget* parent = nullptr);
    // The pose to show from now on.
    virtual void setPose(const HeroPose& pose);
};

// The mascot the hero shows (`RobotHero`), made for `context` as a child of `parent`.
[[nodiscard]] HeroMascot* makeHeroMascot(PanelContext& context, QWidget* parent);

// The hero text block: the title in the title-2 font above the subtitle in the body font
// in the secondary colour, 2 apart, each at most 2 lines (cut with an ellipsis after them)
// and centred; the block is as high as those lines need. Assistive technologies read it
// as one heading: the title, a comma and a blank, and the subtitle.
class HeroText final : public QWidget {
  public:
    static constexpr int maxLines = 2;
    static constexpr double lineSpacing = 2; // between title and subtitle

    explicit HeroText(PanelContext& context, QWidget* parent = nullptr);
    ~HeroText() override;
    void setTexts(const std::string& title, const std::string& subtitle);
    [[nodiscard]] const QString& title() const { return title_; }
    [[nodiscard]] const QString& subtitle() const { return subtitle_; }

    [[nodiscard]] TextLines titleLines(int width) const;
    [[nodiscard]] TextLines subtitleLines(int width) const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString title_;
    QString subtitle_;
    std::unique_ptr<CountingText> counting_; // the subtitle on one line
};

// The top of the panel: the mascot above the headline and its explanation, the text 8
// below the mascot. It shows a state's pose, title and subtitle and nothing else, and
// sends no commands. The digits of a subtitle on one line count (CountingText); any other
// new subtitle replaces the old at once. Main thread only.
class HeroView final : public QWidget {
  public:
    static constexpr int textPadding = 8; // above the text

    HeroView(PanelContext& context, QWidget* parent = nullptr);

    void setState(const PanelState& state);
    [[nodiscard]] HeroMascot& mascot() { return *mascot_; }
    [[nodiscard]] const HeroText& text() const { return *text_; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void place();

    HeroMascot* mascot_;
    HeroText* text_;
};

} // namespace velkaro
