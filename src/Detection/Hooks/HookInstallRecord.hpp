#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// What the first install of the system's hooks into one agent's JSON settings file found
// there, so that an uninstall can give the user back the file they had. Stored as one
// compact JSON object per hook agent in the support folder's "hook-installs".
struct HookInstallRecord {
    // The bytes the user had between the brackets of an empty object or array.
    struct Interior {
        std::vector<std::string> path; // member names from the root; empty for the root
        std::string bytes;
        bool operator==(const Interior&) const = default;
    };

    // Containers already empty before the first install, sorted ascending.
    std::vector<std::vector<std::string>> emptyBefore;
    bool createdFile = false;               // the first install created the settings file
    bool addedVersion = false;              // the system added the top-level "version"
    std::optional<std::string> blankBefore; // the file's bytes when it was empty or only white space
    std::vector<Interior> interiors;
    std::vector<std::string> backups; // backup file names made by installs, oldest first

    bool operator==(const HookInstallRecord&) const = default;

    // Members it does not know are ignored; "emptyBefore" and "createdFile" are required.
    // Nothing for anything that is not such a record.
    [[nodiscard]] static std::optional<HookInstallRecord> decode(std::string_view bytes);
    // Compact JSON; "addedVersion" only when true, the others only when set or non-empty.
    [[nodiscard]] std::string encode() const;
};

} // namespace velkaro
