#pragma once

#include "Platform/Defaults.hpp"
#include "Platform/Places.hpp"

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// Where the running application is, and the offer to move it into the install folder,
// where the hook entries written into agents' settings expect it. The application's
// "bundle" is a folder of the install layout (`bundleLayout`) that holds "bin/Velkaro";
// the install folder is such a bundle itself ("/opt/agent-zumbrel"), and so is a copy in
// the user's own "~/Applications/". A folder that holds anything else ("~/.local",
// "/usr") is never taken for one: it is neither offered a move nor moved to the trash.
class AppRelocator {
public:
    enum class Location {
        inApplications, // the install folder (or inside it), or under ~/Applications/
        readOnly,       // an AppImage's mount, or a read-only removable medium: cannot move
        movable,        // anywhere else
    };

    // A modal alert: its texts and buttons, the first button being the default one.
    struct Alert {
        enum class Style { informational, warning };
        Style style = Style::informational;
        std::string message;
        std::string informativeText;
        std::vector<std::string> buttons; // empty: the platform's single default button
        bool operator==(const Alert&) const = default;
    };
    // Shows an alert and returns the index of the button chosen.
    using Presenting = std::function<std::size_t(const Alert&)>;

    struct Parts {
        UserDefaults& defaults;             // the standard user defaults
        std::filesystem::path bundle;       // the running bundle; empty when there is none
        std::filesystem::path home;
        std::filesystem::path installFolder = defaultInstallFolder;
        std::filesystem::path homeTrash;    // $XDG_DATA_HOME/Trash
        Presenting present;                 // `modalAlert` in the application
        std::function<void()> terminate;    // ends the application (after a move, or "Quit")
    };

    explicit AppRelocator(Parts parts) : parts_(std::move(parts)) {}

    // The relocator of this process: its own bundle, the user's folders, the default
    // install folder and modal alerts.
    [[nodiscard]] static AppRelocator forThisProcess(UserDefaults& defaults, std::function<void()> terminate);

    // On the main thread, when launching has finished: nothing for a bundle in place (or
    // no bundle, as in a build tree); the offer to move a movable one unless the user
    // declined it before ("AppRelocator.userDeclined"); the alert to drag a read-only one
    // into place. A move that fails tells the user and the launch goes on; one that works
    // starts the moved copy and terminates this one.
    void offerToMoveIfNeeded();

    // First match: the install folder (or inside it); inside ~/Applications/; an AppImage
    // mount ("/.mount_" in the path); a read-only volume under /media/ or /run/media/;
    // else movable.
    [[nodiscard]] static Location location(std::string_view bundle, std::string_view home, bool volumeIsReadOnly,
                                           std::string_view installFolder = defaultInstallFolder.native());

    // True when the file system holding `bundle` is mounted read-only, and when that
    // cannot be read; false only when it is known to be writable.
    [[nodiscard]] static bool volumeIsReadOnly(const std::filesystem::path& bundle);

    // The bundle of an executable: the folder above its "bin/" folder when that folder is
    // a bundle (`isBundle`); none for an executable elsewhere (a build tree, "/usr/bin",
    // "~/.local/bin"), which is never offered a move.
    [[nodiscard]] static std::optional<std::filesystem::path> bundleOf(const std::filesystem::path& executable);

    // Every entry an installed application's folder may hold, relative to it; folders end
    // in "/".
    static constexpr std::array<std::string_view, 9> bundleLayout{
        "bin/", "bin/Velkaro", "bin/VelkaroHook", "bin/VelkaroHelper", "lib/", "lib/systemd/",
        "lib/systemd/system/", "lib/systemd/system/com.velkaro.app.helper.service",
        "lib/systemd/system/com.velkaro.app.helper.socket"};

    // Whether `folder` is recognisably the application's own: it holds "bin/Velkaro" and
    // nothing outside `bundleLayout` (a symbolic link counts as a file, never as a
    // folder). False when it cannot be read.
    [[nodiscard]] static bool isBundle(const std::filesystem::path& folder);

    // The application's alerts: a modal QMessageBox on the main thread. Needs the
    // QApplication.
    [[nodiscard]] static std::size_t modalAlert(const Alert& alert);

    static constexpr std::string_view declinedKey = "AppRelocator.userDeclined";

private:
    // Copies the bundle next to the install folder, puts it in place, trashes the source
    // and starts the new copy. A source that is no longer a bundle (`isBundle`) is neither
    // copied nor trashed. On failure the install folder and the source are as they were
    // and the staged copy is gone; the error's description is returned.
    [[nodiscard]] std::expected<void, std::string> relocate();

    Parts parts_;
};

} // namespace velkaro
