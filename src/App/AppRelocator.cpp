/*
 * Offers to move a running application folder into the install folder, and carries the move out.
 * The bundle is found from the running executable, its location decides between silence, an offer
 * and advice to use the package, and an accepted offer runs relocate(). That copies to a staging
 * folder, renames the copy into place, puts the source in the trash and starts the new executable,
 * after which the caller ends this process. isBundle() guards both ends of the copy, because the
 * source is trashed as a whole folder.
 */
#include "App/AppRelocator.hpp"

#include "Platform/Clocks.hpp"
#include "Platform/Log.hpp"
#include "Platform/Trash.hpp"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace velkaro {
namespace {

namespace fs = std::filesystem;

const Logger logger("AppRelocator");

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// `path` without trailing slashes (the root stays "/").
std::string_view trimmed(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

std::string systemError(int number) {
    return std::strerror(number);
}

// Starts `program` with `arguments` (argument 0 included), standard input on /dev/null,
// and does not wait for it.
std::expected<void, std::string> startDetached(const fs::path& program, const std::vector<std::string>& arguments) {
    // The pointers borrow the strings in arguments, which must stay unchanged until posix_spawn
    // returns; the null entry ends the list.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none); // this process blocks signals it reads through a signalfd
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int result = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (result != 0) return std::unexpected(systemError(result));
    return {};
}

} // namespace

AppRelocator::Location AppRelocator::location(std::string_view bundle, std::string_view home,
                                              bool volumeIsReadOnly, std::string_view installFolder) {
    // The added slash makes prefixes match whole path components: with the install folder
    // /opt/agent-zumbrel, /opt/agent-zumbrel/ matches but /opt/agent-zumbrel-old/ does not.
    const std::string path = std::string(trimmed(bundle)) + "/";
    if (startsWith(path, std::string(trimmed(installFolder)) + "/")) return Location::inApplications;
    // Without the test for an empty home, the prefix would shrink to /Applications/ at the root.
    if (!home.empty() && startsWith(path, std::string(trimmed(home)) + "/Applications/"))
        return Location::inApplications;
    // This test ignores the volume flag, whereas the next one needs both a removable-media path
    // and a read-only volume; a read-only volume elsewhere still counts as movable.
    if (path.find("/.mount_") != std::string::npos) return Location::readOnly;
    if ((startsWith(path, "/media/") || startsWith(path, "/run/media/")) && volumeIsReadOnly)
        return Location::readOnly;
    return Location::movable;
}

bool AppRelocator::volumeIsReadOnly(const fs::path& bundle) {
    struct statvfs info {};
    // A volume that cannot be queried counts as read-only, so under the media folders it leads to
    // the package advice rather than a move.
    if (::statvfs(bundle.c_str(), &info) != 0) return true;
    return (info.f_flag & ST_RDONLY) != 0;
}

std::optional<fs::path> AppRelocator::bundleOf(const fs::path& executable) {
    // Works on the path's text: /opt/x/bin/Velkaro gives the folder /opt/x/bin and the candidate
    // bundle /opt/x.
    const fs::path folder = executable.lexically_normal().parent_path();
    if (folder.filename() != "bin" || !folder.has_parent_path()) return std::nullopt;
    if (!isBundle(folder.parent_path())) return std::nullopt;
    return folder.parent_path();
}

bool AppRelocator::isBundle(const fs::path& folder) {
    std::error_code error;
    // symlink_status does not follow links, so a link to a bundle folder is refused.
    if (!fs::is_directory(fs::symlink_status(folder, error)) || error) return false;
    bool hasApplication = false;
    fs::recursive_directory_iterator it(folder, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        const bool isFolder = it->is_directory(error) && !it->is_symlink(error);
        if (error) return false;
        // Entries are compared by their path relative to the folder, with a slash added for real
        // folders: bin/ and bin/Velkaro are two separate entries. One entry outside bundleLayout
        // rejects the whole folder, since a user's file in there would otherwise be trashed along
        // with it.
        std::string entry = it->path().lexically_relative(folder).generic_string();
        if (isFolder) entry += "/";
        if (std::find(bundleLayout.begin(), bundleLayout.end(), entry) == bundleLayout.end()) return false;
        hasApplication = hasApplication || entry == "bin/Velkaro";
    }
    // An iteration error also ends the loop, so a folder read only in part must not pass as a
    // bundle.
    return !error && hasApplication;
}

std::size_t AppRelocator::modalAlert(const Alert& alert) {
    QMessageBox box;
    box.setIcon(alert.style == Alert::Style::warning ? QMessageBox::Warning : QMessageBox::Information);
    box.setText(QString::fromStdString(alert.message));
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    std::vector<QAbstractButton*> buttons;
    // With no buttons given, the single OK button is both front and back of the list, so it serves
    // as default and escape, and the answer is 0.
    if (alert.buttons.empty()) buttons.push_back(box.addButton(QMessageBox::Ok));
    for (std::size_t i = 0; i < alert.buttons.size(); ++i)
        buttons.push_back(box.addButton(QString::fromStdString(alert.buttons[i]),
                                        i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    box.setDefaultButton(qobject_cast<QPushButton*>(buttons.front()));
    box.setEscapeButton(buttons.back()); // closing the alert is the last answer, never the default
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return i;
    // Reached when no listed button was clicked; it gives the same answer as closing the alert.
    return buttons.size() - 1;
}

AppRelocator AppRelocator::forThisProcess(UserDefaults& defaults, std::function<void()> terminate) {
    const Places places = Places::current();
    std::error_code error;
    // If the link cannot be read or the executable is not inside a bundle, the bundle path stays
    // empty and offerToMoveIfNeeded() returns at once.
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    return AppRelocator({.defaults = defaults,
                         .bundle = error ? fs::path() : bundleOf(executable).value_or(fs::path()),
                         .home = places.home,
                         .installFolder = defaultInstallFolder,
                         .homeTrash = places.supportFolder.parent_path() / "Trash",
                         .present = modalAlert,
                         .terminate = std::move(terminate)});
}

void AppRelocator::offerToMoveIfNeeded() {
    if (parts_.bundle.empty()) return;
    const fs::path bundle = parts_.bundle.lexically_normal();
    switch (location(bundle.native(), parts_.home.native(), volumeIsReadOnly(bundle), parts_.installFolder.native())) {
    case Location::inApplications:
        return;
    case Location::movable: {
        const std::string installFolder = fs::path(std::string(trimmed(parts_.installFolder.native()))).lexically_normal().string();
        // The stored refusal silences this offer alone; the package advice for a read-only
        // location does not look at it.
        if (parts_.defaults.boolean(declinedKey).value_or(false)) return;
        const Alert offer{.style = Alert::Style::informational,
                          .message = "Move agent zumbrel to " + installFolder + "?",
                          .informativeText = "agent zumbrel is running from " + bundle.parent_path().string() +
                                             ". Move it to " + installFolder + " so it stays in one place and "
                                             "updates install cleanly.",
                          .buttons = {"Move", "Not now"}};
        // Answer 0 is Move. Closing the alert gives the last index, 1, and so is stored as a
        // refusal too.
        if (parts_.present(offer) != 0) {
            parts_.defaults.setBool(declinedKey, true);
            return;
        }
        // A failed move leaves declinedKey unset, so the offer can be made again at a later
        // launch.
        if (auto moved = relocate(); !moved) {
            logger.error("relocate failed: " + moved.error());
            (void)parts_.present(Alert{.style = Alert::Style::warning,
                                       .message = "agent zumbrel could not be moved",
                                       .informativeText = "agent zumbrel could not be copied to " + installFolder + ": " +
                                                          moved.error() + ". Install it from its package.",
                                       .buttons = {}});
            return;
        }
        parts_.terminate();
        return;
    }
    case Location::readOnly: {
        const Alert drag{.style = Alert::Style::informational,
                         .message = "Install agent zumbrel from its package",
                         .informativeText = "Install agent zumbrel from its package, then open it from your applications menu.",
                         .buttons = {"Quit", "Continue anyway"}};
        // Answer 0 is Quit; with any other answer the application keeps running from where it is.
        if (parts_.present(drag) == 0) parts_.terminate();
        return;
    }
    }
}

std::expected<void, std::string> AppRelocator::relocate() {
    const fs::path source = parts_.bundle.lexically_normal();
    const fs::path destination = fs::path(std::string(trimmed(parts_.installFolder.native()))).lexically_normal();
    const std::string foreign = source.string() + " holds files that are not agent zumbrel's";
    if (!isBundle(source)) return std::unexpected(foreign);

    // Staged beside the destination, so that putting it in place is a rename on one file
    // system and the destination is never seen half-copied.
    std::string pattern = (destination.parent_path() / ("." + destination.filename().string() + ".move-XXXXXX")).string();
    // mkdtemp replaces the X's inside pattern, so the real folder name is known only after this
    // call. For /opt/agent-zumbrel the template is /opt/.agent-zumbrel.move-XXXXXX, which needs
    // write access to /opt.
    if (!::mkdtemp(pattern.data())) return std::unexpected(systemError(errno));
    const fs::path staging = pattern;
    const fs::path staged = staging / destination.filename();
    auto dropStaging = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };

    std::error_code error;
    // Links are copied as links instead of being replaced by what they point at.
    fs::copy(source, staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        dropStaging();
        return std::unexpected(error.message());
    }
    // An existing copy is swapped out in one step and then removed with the staging folder.
    const bool replacing = fs::exists(fs::symlink_status(destination, error));
    // RENAME_EXCHANGE needs both paths to exist, and RENAME_NOREPLACE fails if something has
    // appeared at the destination since the check, so neither overwrites an unexpected entry.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, destination.c_str(),
                    replacing ? RENAME_EXCHANGE : RENAME_NOREPLACE) != 0) {
        // Saved first, because removing the staging folder can change errno.
        const int failure = errno;
        dropStaging();
        return std::unexpected(systemError(failure));
    }
    dropStaging();

    // Looked at again: something may have been put into it while it was copied.
    if (!isBundle(source)) {
        logger.error("cannot move " + source.string() + " to the trash: " + foreign);
    } else if (auto trashed = moveToTrash(source, parts_.homeTrash, SystemClocks::shared().wallNow()); !trashed) {
        // The new copy is already in place, so a source left behind is logged and does not fail
        // the move.
        logger.error("cannot move " + source.string() + " to the trash: " + trashed.error().message());
    }
    const fs::path executable = destination / "bin" / "Velkaro";
    if (auto started = startDetached(executable, {executable.string()}); !started)
        logger.error("cannot start " + executable.string() + ": " + started.error());
    return {};
}

} // namespace velkaro
