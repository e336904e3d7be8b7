#pragma once

#include <string>

namespace velkaro::testing {

// The process's QApplication for view tests, made on first use with the offscreen
// platform (unless QT_QPA_PLATFORM says otherwise) and the pinned style, light palette
// and font. It lives until the process exits.
void ensureApplication();

// Points the QApplication yet to be made at the X display and session bus of a private
// desktop, with the toolkit's AT-SPI bridge on whether or not a screen reader asked for
// it, and nothing of the machine's own desktop or Wayland.
void useAccessibleDesktop(const std::string& display, const std::string& sessionBus);

} // namespace velkaro::testing
