#pragma once

namespace velkaro {

// The menu-bar application: the single running copy, then the QApplication, the state
// hub, the update wrapper, the delegate and the scenes, in that order, on Qt's loop until
// the application quits or SIGTERM, SIGINT or SIGHUP arrives. Then it runs the hub's
// shut-down once and ends the process itself (status 0 after a signal), without running
// destructors. Returns only after handing over to a copy that is already running: 0.
[[nodiscard]] int runApplication(int argc, char** argv);

} // namespace velkaro
