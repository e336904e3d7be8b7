#pragma once

#include "UI/DesktopScheme.hpp"
#include "UI/Rendering.hpp"

namespace velkaro {

// The application's windows (the panel, the settings and the setup window) in the desktop's
// colour scheme as `DesktopScheme` follows it: the dark palette of pinned rendering on a
// dark desktop, the light one on any other. While one lives it gives the application that
// palette, at once and again on every change of the scheme; the views follow a change of
// the application's palette without being made again. It gives the application the style
// the palettes are made for (`Rendering::style`) once, as it is made. Main thread, after
// the application object is made.
class WindowScheme final {
  public:
    WindowScheme();
    ~WindowScheme();
    WindowScheme(const WindowScheme&) = delete;
    WindowScheme& operator=(const WindowScheme&) = delete;

    // The palette's scheme on a desktop of `preference`: dark on a dark one, else light.
    [[nodiscard]] static Rendering::Scheme of(SchemePreference preference);

  private:
    Observable<SchemePreference>::Subscription subscription_;
};

} // namespace velkaro
