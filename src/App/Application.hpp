#pragma once

namespace velkaro {

// The menu-bar application: the single running copy, then the QApplication, the state
// hub, the update wrapper, the delegate and the scenes, in that order, on Qt's loop until
// the application quits or SIGTERM arrives. Returns the process's exit status: 0 also
// after handing over to a copy that is already running.
[[nodiscard]] int runApplication(int argc, char** argv);

} // namespace velkaro
