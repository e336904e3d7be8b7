/*
 * Reads one stored preference and shows the icon when that yields no value.
 */
#include "UI/Panel/Model/MenuBarVisibility.hpp"

#include "Platform/Defaults.hpp"

namespace velkaro {

bool MenuBarVisibility::isShown(const UserDefaults& defaults) {
    return defaults.boolean("MenuBar.showIcon").value_or(true);
}

} // namespace velkaro
