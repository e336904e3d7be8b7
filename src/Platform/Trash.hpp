#pragma once

#include "Platform/Clocks.hpp"

#include <expected>
#include <filesystem>
#include <system_error>

namespace velkaro {

// Moves `item` (a file or a folder, not followed if it is a link) into the trash, the way
// the freedesktop.org Trash standard lays it out, so the desktop's trash can restore
// it: into `homeTrash` (normally $XDG_DATA_HOME/Trash) when the item is on the same file
// system, else into ".Trash-<uid>" at the top of the item's own file system. The item
// goes to "files/<name>" beside "info/<name>.trashinfo", which records its original path
// and `deletionDate` (local time); a name already taken gets ".2", ".3", ... The info
// file is written first, so an item is never in the trash without it; when the move
// fails the info file is removed again. Returns where the item is now.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code>
moveToTrash(const std::filesystem::path& item, const std::filesystem::path& homeTrash, Date deletionDate);

} // namespace velkaro
