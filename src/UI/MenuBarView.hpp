#pragma once

#include "Platform/Clocks.hpp"
#include "Platform/Queue.hpp"
#include "UI/Panel/FrameTicker.hpp"
#include "UI/Panel/Model/PanelInput.hpp"
#include "UI/Panel/PanelDispatcher.hpp"
#include "UI/Panel/WindowVisibility.hpp"

#include <QImage>
#include <QMargins>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velkaro {

class PanelCommands;
class PanelView;
class StatusItemHost;

// The panel that opens from the status item: a frameless tool window, which assistive
// technologies list among the application's windows (a popup window they never see),
// holding the panel view of one snapshot at a time. The master switch and the awake mode
// write through to the host; every other command goes through the panel's dispatcher,
// whose successful go-to closes the panel, as does opening the settings window from it.
// It closes as a popup does: on Escape, on a click outside (it holds the pointer while it
// is open, where the display server lets it), when the application loses activation after
// the panel had the focus (a loss told before that is the one of the window that had the
// focus before the panel opened) and when another of the application's windows comes to the
// front; and when the window manager minimises it, which would leave it neither open nor
// closed. While it is on screen the panel is open (its clock ticks, its pictures move); each
// time it comes on screen the helper's status and the agents' host names are looked up
// again. A 1-pixel hairline edges the panel, so that it stands apart from a window of the
// same colour beneath it, and where a compositor runs a soft shadow falls around it. Main
// thread only.
class MenuBarView final : public QWidget {
  public:
    struct Parts {
        StatusItemHost& host;
        PanelCommands& commands;
        MainQueue& main;
        const Clocks& clocks;
        FrameTicker& ticker = FrameTicker::shared();
        std::function<void()> openPreferences;
        std::function<void()> quit;
        // A compositor runs: the window is translucent around the panel and draws a soft
        // shadow there.
        bool shadow = false;
        // Opens a web address on the desktop ("Help…"); none: the toolkit's handler. An
        // address nothing opened is said in the panel until it closes; when the panel closed
        // before that was known, it is not said.
        PanelDispatcher::OpenURL open{};
        // A press outside the panel while it holds the pointer, where (global) and when (the
        // display server's clock, ms): true where the owner takes it (a press on the status
        // item's icon, which acts as one); else the panel closes as on any click outside.
        std::function<bool(QPoint at, std::uint32_t serverTime)> pressOutside{};
    };

    // Room around the panel for the shadow: below it more than above.
    static constexpr QMargins shadowMargins{16, 12, 16, 20};

    // Refreshes the helper's status: the view has appeared.
    MenuBarView(Parts parts, PanelInput input);
    ~MenuBarView() override;

    // A new snapshot for the panel.
    void setInput(PanelInput input);

    // Where the panel's top left stands, in global coordinates, for a panel of a size (the
    // shadow's room is around it). The window goes there now, and again at every change of
    // the panel's size while it is shown; without one it stays where it is.
    using Placer = std::function<QPoint(QSize panel)>;
    void setPlacer(Placer placer);
    // The panel grows no higher than `height`: the agent list gets less room and scrolls.
    void setHeightLimit(int height);

    [[nodiscard]] PanelView& panel() const { return *panel_; }
    // On screen now, as the panel's probe last reported.
    [[nodiscard]] bool isOpen() const { return isOpen_; }
    // The panel's place in the window: all of it without a shadow.
    [[nodiscard]] QMargins margins() const { return parts_.shadow ? shadowMargins : QMargins(); }
    // It closed from outside (a click outside, the application or another of its windows
    // taking over) less than `within` seconds ago: a click on the status item's icon that
    // closed it then is not one that opens it again.
    [[nodiscard]] bool closedFromOutside(double within) const;
    // The colour of the panel's 1-pixel edge in `palette`.
    [[nodiscard]] static QColor edgeColour(const QPalette& palette);

    // The panel's size and the room for the shadow around it.
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void openChanged(bool open);
    // Closes the panel and opens the settings window.
    void openPreferences();
    void closeFromOutside();
    // Holds the pointer and the keyboard, as a popup does, once the window is mapped.
    void grabInput();
    // Gives the window the panel's size with the shadow's room, where the placer says.
    void fitWindow();

    Parts parts_;
    bool isOpen_ = false;
    std::shared_ptr<WindowVisibility::Holder> holder_ = std::make_shared<WindowVisibility::Holder>();
    PanelDispatcher dispatcher_;
    PanelView* panel_;
    QWidget* edge_;
    Placer placer_;
    QImage shadowImage_; // made for the window's size
    std::optional<double> closedFromOutsideAt_; // on the awake clock
    bool hadFocus_ = false; // since it was last shown
};

} // namespace velkaro
