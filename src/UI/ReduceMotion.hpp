#pragma once

#include "Platform/Published.hpp"

namespace velkaro {

// The desktop's reduce-motion setting as the process follows it. While it is on, every
// animated change of the panel lands at once and nothing loops. The application feeds it
// from the desktop portal (`DesktopSettingsPortal`); tests and tools set it in-process.
// Main thread only.
namespace ReduceMotion {

[[nodiscard]] bool isOn();
// Stores `on` and tells subscribers when it differs from the current value.
void set(bool on);
// Subscribers hear each change.
[[nodiscard]] Observable<bool>& changes();

} // namespace ReduceMotion

} // namespace velkaro
