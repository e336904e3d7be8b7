#pragma once

#include "UI/Panel/Model/OpenFailure.hpp"
#include "UI/Panel/Model/PanelCommands.hpp"
#include "UI/Panel/Model/PanelState.hpp"
#include "UI/Panel/WindowVisibility.hpp"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace velkaro {

// The one place where the panel's commands meet the application state: every
// `PanelAction` of the panel's controls becomes a call of `PanelCommands`, an opening of
// the settings window or a desktop call. The preferences tab is always set before the
// settings window is asked to open, so it opens on that tab. Main thread only.
class PanelDispatcher {
  public:
    // Opens a web address on the desktop and runs `failed` on the main thread, with why,
    // when nothing took it; by default through the toolkit's URL handler.
    using OpenURL = std::function<void(const QUrl&, std::function<void(OpenFailure)> failed)>;
    // Shows a line in the panel about what the panel asked for (none: takes it away).
    using Tell = std::function<void(std::optional<PanelAttention>)>;

    // `panel` holds the panel window that `goToAgent` closes; it may be empty. An address
    // that nothing opened is told through `tell`, which the next opening clears.
    PanelDispatcher(PanelCommands& commands, std::shared_ptr<WindowVisibility::Holder> panel, OpenURL openURL = {},
                    Tell tell = {});

    void perform(const PanelAction& action, const std::function<void()>& openPreferences);

  private:
    PanelCommands& commands_;
    std::shared_ptr<WindowVisibility::Holder> panel_;
    OpenURL openURL_;
    Tell tell_;
};

} // namespace velkaro
