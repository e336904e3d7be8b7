#pragma once

#include "Models/HubChangeRelay.hpp"
#include "Platform/Clocks.hpp"
#include "Platform/Queue.hpp"
#include "UI/DesktopScheme.hpp"
#include "UI/MenuBarIcon.hpp"
#include "UI/Panel/FrameTicker.hpp"
#include "UI/Panel/Model/MenuBarLook.hpp"
#include "UI/Panel/Model/StatusItemHost.hpp"
#include "UI/Panel/PanelDispatcher.hpp"

#include <QIcon>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velkaro {

class MenuBarView;
class PanelCommands;

// One icon in the desktop's tray, shown from its first picture until it is destroyed,
// which takes it out of the tray. Main thread only.
class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    virtual void setIcon(const QIcon& icon) = 0;
    virtual void setToolTip(const QString& text) = 0;
    [[nodiscard]] virtual QString toolTip() const = 0;
    // Where the tray shows the icon, in global coordinates; empty where the tray does not
    // say (a StatusNotifierItem is placed by its host).
    [[nodiscard]] virtual QRect geometry() const = 0;
};

// A press on the icon: when the display server saw it, on its clock in milliseconds, where
// the tray tells (an XEmbed icon); none where a host tells only that the icon was activated
// (a StatusNotifierItem's Activate), which is a click each time.
struct IconPress {
    std::optional<std::uint32_t> serverTime;
};

// What may have changed in the desktop's tray.
enum class TrayChange {
    // A tray may have come or gone: ask `Tray::available()` again.
    presence,
    // The icon made last is in no tray any more, and a tray of another kind is there (a
    // StatusNotifierItem host went, leaving an XEmbed tray): a new icon goes into it.
    iconLost,
    // What the tray shows around the icon may have changed: the icon was placed or moved, the
    // tray drew its background under it again or stated new colours. Ask `Tray::colours()`
    // again.
    surroundings,
};

// The desktop's tray: whether there is one to put an icon in, and word when that may have
// changed. Main thread only.
class Tray {
  public:
    virtual ~Tray() = default;
    // Whether a tray is there now.
    [[nodiscard]] virtual bool available() = 0;
    // A new icon, shown once it has a picture. Asked for only while `available()`; `pressed`
    // runs on each press of the icon's first button (or the host's Activate).
    [[nodiscard]] virtual std::unique_ptr<TrayIcon> makeIcon(std::function<void(IconPress)> pressed) = 0;
    // From now on `changed` runs with each change the tray may have gone through, for the life
    // of the tray: a tray that restarts, is replaced or goes away is told, never polled for.
    virtual void watch(std::function<void(TrayChange)> changed) = 0;
    // What the tray says of its colours where it shows `icon`, each part empty where it says
    // nothing; none while it cannot say yet (no tray has placed the icon): asked again at the
    // next `TrayChange::surroundings`.
    [[nodiscard]] virtual std::optional<MenuBarIcon::TrayColours> colours(const TrayIcon& icon) {
        (void)icon;
        return MenuBarIcon::TrayColours{};
    }
};

// The toolkit's tray icon, for a StatusNotifierItem host: each activation is a press.
[[nodiscard]] std::unique_ptr<TrayIcon> makeSystemTrayIcon(std::function<void(IconPress)> pressed);

// The status item: its icon in the tray, the icon's tool tip and the panel that opens from
// it, all over a `StatusItemHost`.
//
// A press on the icon (or, while the panel holds the pointer, a press on the icon's place)
// is a click; a second press within the desktop's double-click interval of the first, on
// the display server's clock, makes a double click, which shows the panel whether it was
// closed or open (the first press of it may have closed it). A third starts over.
//
// Each announcement of the host is followed, on the next turn of the main queue, by one
// evaluation (announcements in between share it): one snapshot of the host gives the
// icon's look and the open panel's content. The icon is in the tray while the host wants
// it (`iconInserted`) and a tray is there; the presenter follows the tray for the life of
// the application: it puts an icon in when a tray appears (the tray keeps it docked through
// its own changes) and a new one when the icon is told lost, and tells the host whether a
// tray is there. The look is
// `MenuBarLook` of `MenuModel::statusPose`, drawn in the ink `MenuBarIcon::ink` gives for the
// tray's colours and the desktop's scheme, and drawn again when the scheme changes and when
// the tray's colours change its ink. The tray's colours are read `colourDelay` seconds after
// the icon gets its first picture and after each `TrayChange::surroundings` (the changes in
// between share the read); a read the tray cannot answer yet keeps what was known until the
// next change. The panel is made when the icon first shows (which refreshes the helper) and
// kept; opening it refreshes the helper and the agents' host names. Main thread only.
class TrayPresenter {
  public:
    struct Parts {
        StatusItemHost& host;
        PanelCommands& commands;
        Tray& tray;
        MainQueue& main;
        const Clocks& clocks;
        FrameTicker& ticker = FrameTicker::shared();
        std::function<void()> openPreferences;
        std::function<void()> quit;
        // A compositor runs, so the panel's window can draw its shadow.
        bool shadow = false;
        // Opens a web address on the desktop for the panel; none: the toolkit's handler.
        PanelDispatcher::OpenURL open{};
    };

    explicit TrayPresenter(Parts parts);
    ~TrayPresenter();
    TrayPresenter(const TrayPresenter&) = delete;
    TrayPresenter& operator=(const TrayPresenter&) = delete;

    // Reads the host once and brings the icon, its look and the panel in line.
    void evaluate();
    // Sets the icon's tool tip to `MenuModel::statusLabel` of a new snapshot, writing only
    // when it differs from the icon's; nothing without an icon.
    void updateToolTip();
    // What a click on the icon does: opens the panel beside the icon (or near the pointer
    // where the tray does not say where the icon is), as high as the room there allows, and
    // keeps it placed so while it is open and its size changes; or closes it when it is open
    // or closed from outside less than `reopenGuard` seconds before (the click itself closed it).
    // A panel the desktop hid (minimised, or "show desktop") counts as closed: it opens afresh
    // and the window manager is asked to show it as a task bar asks.
    static constexpr double reopenGuard = 0.3;
    void activate();
    // A press on the icon: a click, or the second of a double click.
    void iconPressed(IconPress press);
    // Opens the panel where it is not open (a double click).
    void show();

    // An icon is in a tray now.
    [[nodiscard]] bool shown() const { return icon_ != nullptr; }
    [[nodiscard]] TrayIcon* icon() const { return icon_.get(); }
    // The look the icon shows; none without an icon.
    [[nodiscard]] std::optional<MenuBarLook> look() const;
    // The icon's picture at device-pixel ratio 1 (21 × 20); null without an icon.
    [[nodiscard]] QImage iconImage() const;
    // None before the icon first showed.
    [[nodiscard]] MenuBarView* panel() const { return panel_.get(); }
    // The panel is shown and on screen: neither closed, minimised nor hidden by the desktop.
    [[nodiscard]] bool panelIsOpen() const;
    [[nodiscard]] int evaluations() const { return evaluations_; }

    // The edge of its screen a tray stands at, told from where it shows the icon (`anchor`,
    // or a 1 × 1 rectangle at the pointer): the side of `available` (the screen less the
    // desktop's panels) beyond which the anchor lies; else the edge of `screen` nearest to
    // it, the top and the bottom before the sides.
    enum class Edge { top, bottom, left, right };
    [[nodiscard]] static Edge trayEdge(QRect anchor, QRect screen, QRect available);

    // Where a panel of `size` opens from `anchor`: below the icon of a top tray, above that
    // of a bottom tray, beside that of a side tray, centred on it along the tray; always
    // inside `available`, as far as it fits, its top showing where it does not.
    [[nodiscard]] static QPoint placement(QSize size, QRect anchor, QRect screen, QRect available);
    // How high a panel opening from `anchor` may be: the height of `available` on the
    // panel's side of the icon; all of it beside a side tray. Never below 0.
    [[nodiscard]] static int room(QRect anchor, QRect screen, QRect available);

    // Runs at the end of every evaluation.
    std::function<void()> onEvaluation;

    static constexpr double colourDelay = 0.1; // seconds

  private:
    void trayChanged(TrayChange change);
    void open();
    // A press outside the open panel, which holds the pointer: taken where it is on the icon.
    bool pressedOutside(QPoint at, std::uint32_t serverTime);
    // Takes the icon out of the tray; the panel stays.
    void dropIcon();
    // Draws the icon again in the ink for the tray's colours and the desktop's scheme now,
    // asking the tray again for its colours.
    void redrawIcon();
    // Reads the tray's colours `colourDelay` from now, unless a read is due already.
    void scheduleColourRead();
    // Asks the tray for its colours and draws the icon again when they change its ink.
    void readTrayColours();
    [[nodiscard]] QColor ink() const;

    Parts parts_;
    HubChangeRelay relay_; // the host's announcements, one evaluation on the next turn
    std::unique_ptr<TrayIcon> icon_;
    std::optional<MenuBarLook> look_;
    MenuBarIcon::TrayColours trayColours_;
    TimerHandle colourRead_;
    std::optional<std::uint32_t> lastPress_; // the first press of what may be a double click
    std::unique_ptr<MenuBarView> panel_;
    int evaluations_ = 0;
    std::optional<Observable<SchemePreference>::Subscription> schemeSubscription_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // posted work holds it weakly
};

} // namespace velkaro
