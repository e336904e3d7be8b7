#pragma once

#include "UI/DesktopScheme.hpp"
#include "UI/Panel/Model/MenuBarLook.hpp"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainterPath>
#include <QPalette>
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QPainter;

// The status item's icon: a small robot face with ears and an antenna, 21 × 20 logical
// pixels, whose eyes and opacity follow a `MenuBarLook`.
namespace velkaro::MenuBarIcon {

inline constexpr int width = 21;
inline constexpr int height = 20;

// The icon of one look and the text that names it.
struct Image {
    QIcon icon;    // pixmaps at device-pixel ratios 1 and 2; named `symbolicName` while that is installed
    QString text;  // the look's spoken label
    QColor ink;    // the colour it was drawn in
};

// What a tray says of its colours, each where it says it: the colour it asks its icons to
// be drawn in (an XEmbed tray's `_NET_SYSTEM_TRAY_COLORS`), the colour it shows behind them.
struct TrayColours {
    std::optional<QColor> foreground;
    std::optional<QColor> background;
    bool operator==(const TrayColours&) const = default;
};

// The ink of the icon on the tray: the colour the tray asks for where it asks for one and it
// stands at least `minimumContrast` from the colour the tray shows behind its icons (or that
// is not known); else white or black, whichever stands further from that colour where it is
// known; else light on a dark desktop `scheme`, dark on a light one; where
// nothing says, white where the desktop is GNOME (`currentDesktop` is XDG_CURRENT_DESKTOP, a
// colon-separated list that names it in any case), whose top bar is dark whatever the
// application's theme, else the window-text colour of `palette`.
[[nodiscard]] QColor ink(const TrayColours& tray, SchemePreference scheme, const QPalette& palette,
                         std::string_view currentDesktop);
inline const QColor lightInk{255, 255, 255};
inline constexpr double minimumContrast = 3.0;
inline const QColor darkInk{0, 0, 0};

// The ink for this process on `tray`: the desktop's scheme as followed, its environment and
// the application palette.
[[nodiscard]] QColor currentInk(const TrayColours& tray = {});

// The icon of `look` in `ink`, from a cache that lives for the process: equal looks get the
// same icon while the ink stays; a look whose ink has changed since (the tray's colours, the
// desktop's scheme or the palette changed) is drawn again and replaces its entry. Main
// thread only.
[[nodiscard]] Image image(const MenuBarLook& look, const QColor& ink);

// A new icon of `look` in `ink`; dead eyes are crossed in red when `colored`, in the ink
// otherwise. Its name (`QIcon::name`, which a StatusNotifierItem sends as its IconName beside
// the pixmaps) is the look's `symbolicName` while an icon by that name is in `symbolicFolder`
// under icons/ of one of the desktop's data folders (XDG_DATA_HOME, XDG_DATA_DIRS), looked
// for whenever it is asked; empty otherwise.
[[nodiscard]] Image make(const MenuBarLook& look, bool colored, const QColor& ink);

// One pixmap of `make` as an image at device-pixel `ratio` (1 or 2).
[[nodiscard]] QImage render(const MenuBarLook& look, bool colored, const QColor& ink, int ratio);

// The name of the symbolic icon of `look`, one per drawing: "com.velkaro.app-<eyes>-symbolic",
// with "-dimmed" before "-symbolic" where the look is drawn at 0.45 (switched off or paused).
// Empty for a look drawn at any other opacity but 1.
[[nodiscard]] std::string symbolicName(const MenuBarLook& look);
// One look of each symbolic name.
[[nodiscard]] std::vector<MenuBarLook> symbolicLooks();
// The icon theme's folder the symbolic icons are installed in, under icons/.
inline constexpr std::string_view symbolicFolder = "hicolor/symbolic/apps";

// The icon of `look` as one shape in the 21 × 20 box, filled by the non-zero rule (its eyes
// as curves, as at a device-pixel ratio of 1.5 and more, the dead eyes' crosses part of it),
// and the opacity it is drawn at.
struct Outline {
    QPainterPath path;
    double opacity = 1.0;
};
[[nodiscard]] Outline outline(const MenuBarLook& look);

// Draws the icon into the 21 × 20 box at the painter's origin. The eyes are pixel
// squares where one unit covers less than 1.5 device pixels, curves otherwise. A null
// painter, or one without a device, draws nothing and gives false.
bool draw(QPainter* painter, const MenuBarLook& look, const QColor& ink, const QColor& crosses);

} // namespace velkaro::MenuBarIcon
