#pragma once

#include "UI/Panel/Model/PanelCommands.hpp"
#include "UI/Panel/Model/PanelState.hpp"
#include "UI/Panel/WindowVisibility.hpp"

#include <QUrl>

#include <functional>
#include <memory>

namespace velkaro {

// The one place where the panel's commands meet the application state: every
// `PanelAction` of the panel's controls becomes a call of `PanelCommands`, an opening of
// the settings window or a desktop call. The preferences tab is always set before the
// settings window is asked to open, so it opens on that tab. Main thread only.
class PanelDispatcher {
  public:
    // Opens a web address on the desktop; by default through the desktop's URL handler.
    using OpenURL = std::function<void(const QUrl&)>;

    // `panel` holds the panel window that `goToAgent` closes; it may be empty.
    PanelDispatcher(PanelCommands& commands, std::shared_ptr<WindowVisibility::Holder> panel, OpenURL openURL = {});

    void perform(const PanelAction& action, const std::function<void()>& openPreferences);

  private:
    PanelCommands& commands_;
    std::shared_ptr<WindowVisibility::Holder> panel_;
    OpenURL openURL_;
};

} // namespace velkaro
