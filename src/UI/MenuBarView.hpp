#pragma once

#include "Platform/Clocks.hpp"
#include "Platform/Queue.hpp"
#include "UI/Panel/FrameTicker.hpp"
#include "UI/Panel/Model/PanelInput.hpp"
#include "UI/Panel/PanelDispatcher.hpp"
#include "UI/Panel/WindowVisibility.hpp"

#include <QWidget>

#include <functional>
#include <memory>

namespace velkaro {

class PanelCommands;
class PanelView;
class StatusItemHost;

// The panel that opens from the status item: a frameless popup window holding the panel
// view of one snapshot at a time. The master switch and the awake mode write through to
// the host; every other command goes through the panel's dispatcher, whose successful
// go-to closes the popup. A click outside and Escape close it too. While it is on screen
// the panel is open (its clock ticks, its pictures move); each time it comes on screen the
// helper's status and the agents' host names are looked up again. Main thread only.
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
    };

    // Refreshes the helper's status: the view has appeared.
    MenuBarView(Parts parts, PanelInput input);
    ~MenuBarView() override;

    // A new snapshot for the panel.
    void setInput(PanelInput input);

    [[nodiscard]] PanelView& panel() const { return *panel_; }
    // On screen now, as the panel's probe last reported.
    [[nodiscard]] bool isOpen() const { return isOpen_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void openChanged(bool open);

    Parts parts_;
    bool isOpen_ = false;
    std::shared_ptr<WindowVisibility::Holder> holder_ = std::make_shared<WindowVisibility::Holder>();
    PanelDispatcher dispatcher_;
    PanelView* panel_;
};

} // namespace velkaro
