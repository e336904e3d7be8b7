#pragma once

#include <QProxyStyle>

class QMenu;

namespace velkaro {

// How the bottom bar's menus draw over the application's style: a section title is laid
// out and drawn as one of the menu's items (inside the menu's frame, the menu as wide as
// its longest title), in the colour of a disabled item, and a checked item carries a check
// mark in the check column, never a radio dot or a box. Main thread only.
class PanelMenuStyle final : public QProxyStyle {
  public:
    // Gives `menu` a style of its own, owned by the menu.
    static void apply(QMenu& menu);

    // Over a fresh copy of the application's style.
    PanelMenuStyle();

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    [[nodiscard]] QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                         const QWidget* widget = nullptr) const override;
};

} // namespace velkaro
