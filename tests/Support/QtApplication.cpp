#include "Support/QtApplication.hpp"

#include "UI/Rendering.hpp"

#include <QApplication>

#include <cstdlib>
#include <stdexcept>

namespace velkaro::testing {

void ensureApplication() {
    if (QApplication::instance()) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    static int argc = 1;
    static char name[] = "velkaro-view-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own exit handlers would run after its thread storage is gone.
    static auto* application = new QApplication(argc, argv);
    if (auto pinned = Rendering::pin(*application, Rendering::Scheme::light); !pinned)
        throw std::runtime_error(pinned.error());
}

void useAccessibleDesktop(const std::string& display, const std::string& sessionBus) {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", sessionBus.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("WAYLAND_DISPLAY");
}

} // namespace velkaro::testing

// fontconfig keeps its caches for the life of the process and Qt never releases them;
// LeakSanitizer reports them at exit under every view test. Nothing of ours is hidden by this.
extern "C" const char* __lsan_default_suppressions() { // NOLINT: the sanitizer's hook
    return "leak:libfontconfig.so\n";
}
