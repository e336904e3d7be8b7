#pragma once

namespace velkaro::testing {

// The process's QApplication for view tests, made on first use with the offscreen
// platform (unless QT_QPA_PLATFORM says otherwise) and the pinned style, light palette
// and font. It lives until the process exits.
void ensureApplication();

} // namespace velkaro::testing
