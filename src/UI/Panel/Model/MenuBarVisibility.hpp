#pragma once

namespace velkaro {

class UserDefaults;

namespace MenuBarVisibility {

// Whether the status item is to be shown: the Boolean under "MenuBar.showIcon", true when
// it is absent or of another type. Writes nothing.
[[nodiscard]] bool isShown(const UserDefaults& defaults);

} // namespace MenuBarVisibility

} // namespace velkaro
