#pragma once

#include "App/Spawn.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velkaro::testing {

// A desktop on a private X server (an `X11Session` without its own window manager): openbox
// as the window manager, where asked for, and trayer as an XEmbed tray. The constructor
// returns once the desktop is ready, so a test goes on against a desktop that shows what the
// application gives it:
//  - the window manager answers (`_NET_SUPPORTING_WM_CHECK`) and manages a window of the
//    desktop's own (a probe, framed, `WM_STATE` Normal and viewable, then gone): openbox
//    announces itself before it handles map requests and drops those that come in between,
//    which leaves their windows unmapped for good, so the probe asks again now and then and
//    the tray starts only once one was handled;
//  - the tray's panel is managed by the window manager (framed, `WM_STATE` Normal), or maps
//    itself where none runs, and is viewable;
//  - the tray owns `_NET_SYSTEM_TRAY_S<screen>`.
// A program that is not ready within a bound, or ends, is started again: three tries, each
// with twice the time of the one before, all within the hang guard (or the run's end, see
// `waitEnd`). When the desktop is still not ready, `failure()` says for each try what was
// missing and what the screen showed. Both programs end when the object goes.
class Desktop {
  public:
    struct Parts {
        std::string display;
        // Set for both programs beside DISPLAY (a home of the test's own, say).
        std::vector<std::pair<std::string, std::string>> environment;
        bool windowManager = true;
        // trayer's arguments after its name.
        std::vector<std::string> trayArguments{"--edge", "top", "--widthtype", "request", "--height", "24"};
    };

    explicit Desktop(Parts parts);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    [[nodiscard]] bool ready() const { return failure_.empty(); }
    // Empty once ready.
    [[nodiscard]] const std::string& failure() const { return failure_; }

    // What the screen shows now, for a failure's message: the window tree (`xwininfo -root
    // -tree`), the windows the window manager lists (`wmctrl -l`), and what the window manager
    // and the tray wrote on standard error.
    [[nodiscard]] std::string described() const;

    // The tray's process once ready; a test that ends the tray or puts another in its place
    // takes it.
    std::unique_ptr<Spawned> tray;

  private:
    [[nodiscard]] std::unique_ptr<Spawned> spawn(const std::vector<std::string>& arguments) const;

    Parts parts_;
    std::unique_ptr<Spawned> windowManager_;
    std::string failure_;
};

} // namespace velkaro::testing
