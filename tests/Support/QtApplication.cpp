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

} // namespace velkaro::testing

// fontconfig keeps its caches for the life of the process and Qt never releases them;
// LeakSanitizer reports them at exit under every view test. Nothing of ours is hidden by this.
extern "C" const char* __lsan_default_suppressions() { // NOLINT: the sanitizer's hook
    return "leak:libfontconfig.so\n";
}
