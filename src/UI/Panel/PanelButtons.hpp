#pragma once

#include "UI/PanelFonts.hpp"

#include <QAbstractButton>

namespace velkaro {

// A button drawn as a link: its title in the tint colour, no frame; the pointer turns into
// a hand over it. Its accessible name is its title. At least `minimumHeight` high, its
// title centred vertically in that height. It takes the focus from the keyboard only and
// then shows the focus mark (`FocusMark`) around it, as the symbol button does.
class LinkButton final : public QAbstractButton {
  public:
    LinkButton(const QString& title, PanelFonts::Style style, int minimumHeight = 0, QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }
    // From the top to the title's baseline.
    [[nodiscard]] double baseline() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int minimumHeight_;
};

// An icon-only button of the system symbol `symbol` drawn `side` pixels large in the
// secondary colour, centred in a square of `frame` pixels that is all of its hit area.
// `title` is its accessible name and help ("Dismiss").
class SymbolButton final : public QAbstractButton {
  public:
    SymbolButton(const QString& title, const char* symbol, double side, int frame, QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override { return {frame_, frame_}; }
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    const char* symbol_;
    double side_;
    int frame_;
};

} // namespace velkaro
