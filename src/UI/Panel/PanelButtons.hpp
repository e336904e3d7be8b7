#pragma once

#include "UI/PanelFonts.hpp"

#include <QAbstractButton>

class QKeyEvent;

namespace velkaro {

// The keys that act on the panel's controls.
namespace PanelKeys {
// Whether `event` acts on a control of the panel as a click does: Enter, Return or Space
// without a modifier, not repeated by a held key.
[[nodiscard]] bool isActivation(const QKeyEvent& event);
// Clicks `button` for an Enter or Return that `isActivation` accepts; whether it did. The
// toolkit's buttons click on Space themselves; a click on a button with a menu opens it.
bool clickOnEnter(QAbstractButton& button, const QKeyEvent& event);
} // namespace PanelKeys

// A button drawn as a link: its title in the palette's link colour, no frame; the pointer turns into
// a hand over it. Its accessible name is its title. Its title's box is at least
// `minimumHeight` high, the title centred vertically in it. It takes the focus from the
// keyboard only and then shows the focus mark (`FocusMark`) around the box, clear of the
// title: the widget reaches `FocusMark::room` beyond the box on every side, and those who
// place it place the box (`placeTitle`). Enter and Space click it.
class LinkButton final : public QAbstractButton {
  public:
    LinkButton(const QString& title, PanelFonts::Style style, int minimumHeight = 0, QWidget* parent = nullptr);

    // The title's box, and the widget with the room around it.
    [[nodiscard]] QSize titleSize() const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }
    // Places the button so that its title's box is `box`, in its parent's coordinates.
    void placeTitle(const QRect& box);
    // From the top of the title's box to the title's baseline.
    [[nodiscard]] double baseline() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    int minimumHeight_;
};

// An icon-only button of the system symbol `symbol` drawn `side` pixels large in the
// secondary colour, centred in a square of `frame` pixels that is all of its hit area.
// `title` is its accessible name and help ("Dismiss"). Enter and Space click it.
class SymbolButton final : public QAbstractButton {
  public:
    SymbolButton(const QString& title, const char* symbol, double side, int frame, QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override { return {frame_, frame_}; }
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    const char* symbol_;
    double side_;
    int frame_;
};

} // namespace velkaro
