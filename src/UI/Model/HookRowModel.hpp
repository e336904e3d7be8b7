#pragma once

#include "Detection/Hooks/HookCatalog.hpp"
#include "Detection/Hooks/HookConfigEditor.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace velkaro {

// One hook-capable agent's row in the hooks section and on the setup window's hooks page.
struct HookRowModel {
    HookCatalogEntry entry;
    HookStatus status;
    std::optional<std::string> error{}; // the message of the last failed install or removal

    [[nodiscard]] const std::string& id() const { return entry.id; }
    bool operator==(const HookRowModel&) const = default;
};

// The note under a row's switch, chosen by its status.
struct HookRowNote {
    enum class Kind {
        none,
        afterInstall, // installed: the step the user still has to take
        outdated,     // the text beside the "Update" button
        unreadable,   // the file was left alone
    };
    Kind kind = Kind::none;
    std::string text;
    bool operator==(const HookRowNote&) const = default;
};

// What a row of the hooks section shows, from its model and whether the hook tool is
// there to run (`available`).
namespace HookRowRules {

// The agent's file as the user sees it: "~/" and its path relative to the home folder.
[[nodiscard]] std::string shownFile(const HookCatalogEntry& entry);

// The switch shows on for hooks that are there: installed (any version) or outdated.
[[nodiscard]] bool isOn(const HookStatus& status);

// Disabled for a file that cannot be read; without the hook tool, hooks that are there
// can still be turned off but none can be turned on.
[[nodiscard]] bool switchEnabled(const HookStatus& status, bool available);

[[nodiscard]] HookRowNote note(const HookRowModel& row);

// What turning the entry on writes, and what turning it off takes away again.
[[nodiscard]] std::string changeSummary(const HookCatalogEntry& entry);

} // namespace HookRowRules

// Whether the hook command of `installFolder` exists and may be executed: the hook entries
// name it, so hooks are offered only when it is there.
[[nodiscard]] bool hookToolAvailable(const std::filesystem::path& installFolder);

} // namespace velkaro
