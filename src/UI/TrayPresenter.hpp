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

// The desktop's tray: whether there is one to put an icon in, and word when that may have
// changed. Main thread only.
class Tray {
  public:
    virtual ~Tray() = default;
    // Whether a tray is there now.
    [[nodiscard]] virtual bool available() = 0;
    // A new icon, shown once it has a picture. Asked for only while `available()`; `activated` runs on each
    // activation of the icon (a click, or the host's Activate).
    [[nodiscard]] virtual std::unique_ptr<TrayIcon> makeIcon(std::function<void()> activated) = 0;
    // From now on `changed` runs whenever a tray may have come or gone; the caller asks
    // `available()` again.
    virtual void watch(std::function<void()> changed) = 0;
    // What the tray says of its colours where it shows `icon`, each part empty where it says
    // nothing; none while it cannot say yet (it has not placed the icon): ask again later.
    [[nodiscard]] virtual std::optional<MenuBarIcon::TrayColours> colours(const TrayIcon& icon) {
        (void)icon;
        return MenuBarIcon::TrayColours{};
    }
};

// The toolkit's tray icon (a StatusNotifierItem or an XEmbed icon, as the toolkit finds).
[[nodiscard]] std::unique_ptr<TrayIcon> makeSystemTrayIcon(std::function<void()> activated);

// The status item: its icon in the tray, the icon's tool tip and the panel that opens from
// it, all over a `StatusItemHost`.
//
// Each announcement of the host is followed, on the next turn of the main queue, by one
// evaluation (announcements in between share it): one snapshot of the host gives the
// icon's look and the open panel's content. The icon is in the tray while the host wants
// it (`iconInserted`) and a tray is there; the presenter keeps watching the tray, puts a
// new icon in when one appears, and tells the host whether one is there. The look is
// `MenuBarLook` of `MenuModel::statusPose`, drawn in the ink `MenuBarIcon::ink` gives for the
// tray's colours and the desktop's scheme, and drawn again when the scheme changes (the tray's
// colours read again) and when the tray's colours change its ink: the tray is asked for them
// every `colourPoll` seconds until it can say (once it placed the icon), then again after
// twice that, and each time twice as late while that stays within `colourSettled` seconds.
// The panel is made when the icon first shows (which refreshes the helper) and kept; opening
// it refreshes the helper and the agents' host names. Main thread only.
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
    static constexpr double reopenGuard = 0.3;
    void activate();

    // An icon is in a tray now.
    [[nodiscard]] bool shown() const { return icon_ != nullptr; }
    [[nodiscard]] TrayIcon* icon() const { return icon_.get(); }
    // The look the icon shows; none without an icon.
    [[nodiscard]] std::optional<MenuBarLook> look() const;
    // The icon's picture at device-pixel ratio 1 (21 × 20); null without an icon.
    [[nodiscard]] QImage iconImage() const;
    // None before the icon first showed.
    [[nodiscard]] MenuBarView* panel() const { return panel_.get(); }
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

    static constexpr double colourPoll = 0.25;  // seconds
    static constexpr double colourSettled = 64; // seconds

  private:
    void trayChanged();
    // Draws the icon again in the ink for the tray's colours and the desktop's scheme now,
    // asking the tray again for its colours.
    void redrawIcon();
    // Asks the tray for its colours and draws the icon again when they change its ink; asks
    // again after `colourPoll` while the tray cannot say yet, later while it is settling.
    void readTrayColours();
    [[nodiscard]] QColor ink() const;

    Parts parts_;
    HubChangeRelay relay_; // the host's announcements, one evaluation on the next turn
    std::unique_ptr<TrayIcon> icon_;
    std::optional<MenuBarLook> look_;
    MenuBarIcon::TrayColours trayColours_;
    TimerHandle colourPoll_;
    double recheck_ = 0; // seconds until the tray's colours are looked at again, once it said them
    std::unique_ptr<MenuBarView> panel_;
    int evaluations_ = 0;
    std::optional<Observable<SchemePreference>::Subscription> schemeSubscription_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // posted work holds it weakly
};

} // namespace velkaro
