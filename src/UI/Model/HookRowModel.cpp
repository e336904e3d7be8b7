/*
 * Turns a hook entry's status into what its row shows: the file's name, the switch's position,
 * whether the switch can be moved, the note and the summary of a change. The row functions compute
 * from their arguments alone. hookToolAvailable is the one that looks at the disk, and its answer
 * is what switchEnabled takes as `available`.
 */
#include "UI/Model/HookRowModel.hpp"

#include "Platform/Places.hpp"

#include <unistd.h>

#include <system_error>

namespace velkaro {

std::string HookRowRules::shownFile(const HookCatalogEntry& entry) { return "~/" + entry.configPath; }

bool HookRowRules::isOn(const HookStatus& status) {
    return status.kind == HookStatus::Kind::installed || status.kind == HookStatus::Kind::outdated;
}

bool HookRowRules::switchEnabled(const HookStatus& status, bool available) {
    using Kind = HookStatus::Kind;
    if (status.kind == Kind::unreadable) return false;
    if (available) return true;
    // Reached only without the tool: `installed` and `outdated` pass, the same two kinds that isOn
    // shows as on, so the two tests have to agree.
    return status.kind != Kind::notInstalled && status.kind != Kind::configMissing;
}

HookRowNote HookRowRules::note(const HookRowModel& row) {
    using Kind = HookStatus::Kind;
    switch (row.status.kind) {
    case Kind::installed:
        // An entry without a further step for the user gets an empty note of kind `none`.
        if (!row.entry.afterInstall) return {};
        return {HookRowNote::Kind::afterInstall, *row.entry.afterInstall};
    case Kind::outdated:
        return {HookRowNote::Kind::outdated, "These lines are from another version of agent zumbrel."};
    case Kind::unreadable:
        return {HookRowNote::Kind::unreadable,
                "agent zumbrel could not read " + shownFile(row.entry) + ", so it did not change it." +
                    (row.entry.format.isJSON() ? " Check that the file is valid JSON." : "")};
    case Kind::notInstalled:
    case Kind::configMissing:
        break;
    }
    return {};
}

std::string HookRowRules::changeSummary(const HookCatalogEntry& entry) {
    if (!entry.format.isJSON())
        return "agent zumbrel writes this file: " + shownFile(entry) + ". Turning this off removes the file.";
    return "agent zumbrel adds these lines to " + shownFile(entry) +
           " and saves a copy of the file next to it first. Turning this off removes the lines and nothing else. "
           "If agent zumbrel created the file and nothing else is in it, the file is removed too.";
}

bool hookToolAvailable(const std::filesystem::path& installFolder) {
    const std::filesystem::path tool = hookCommandPath(installFolder);
    std::error_code error;
    if (!std::filesystem::is_regular_file(tool, error)) return false; // missing, or a folder
    // A folder can pass X_OK too, where it means the folder may be searched, hence the file test
    // first.
    return ::access(tool.c_str(), X_OK) == 0;
}

} // namespace velkaro
