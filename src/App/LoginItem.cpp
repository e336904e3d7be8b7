/*
 * Keeps the login item as a desktop entry in the autostart folder. The file is the only record:
 * registering writes it, removing deletes it, and status reads it afresh on each call. The entry
 * counts as enabled only if it starts this install's own executable, so the path is normalized
 * both when it is stored and when it is compared.
 */
#include "App/LoginItem.hpp"

#include "Platform/DesktopEntry.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Places.hpp"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace velkaro {
namespace {

constexpr std::size_t maxFileBytes = 64 * 1024;

// The file type is tested as well because access with X_OK also succeeds for a folder that may be
// searched.
bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

SystemLoginItem::SystemLoginItem(std::filesystem::path configFolder, std::filesystem::path installFolder)
    : file_(std::move(configFolder) / "autostart" / (std::string(bundleIdentifier) + ".desktop")),
      executable_((std::move(installFolder) / "bin" / "Velkaro").lexically_normal()) {}

// Exec needs two layers, quoting as a command argument and then escaping as a value; TryExec is a
// plain path and takes only the second.
std::string SystemLoginItem::contents() const {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=agent zumbrel\n"
           "Exec=" +
           DesktopEntry::escapeValue(DesktopEntry::quoteExecArgument(executable_.native())) +
           "\n"
           // Once the application is removed, sessions skip the entry instead of failing to
           // start a missing program at every login.
           "TryExec=" +
           DesktopEntry::escapeValue(executable_.native()) +
           "\n"
           "X-GNOME-Autostart-enabled=true\n";
}

LoginItemStatus SystemLoginItem::status() const {
    const auto text = readSmallFile(file_, maxFileBytes);
    if (!text) return LoginItemStatus::notRegistered;
    const auto entry = DesktopEntry::parse(*text);
    // An entry switched off by either key counts as not registered although its file is still
    // there.
    if (entry.flag("Hidden") == true || entry.flag("X-GNOME-Autostart-enabled") == false)
        return LoginItemStatus::notRegistered;
    const auto arguments = DesktopEntry::splitExec(entry.value("Exec").value_or(""));
    if (!arguments || arguments->empty()) return LoginItemStatus::notFound;
    const std::filesystem::path program = arguments->front();
    if (!program.is_absolute()) return LoginItemStatus::notRegistered; // never this install's
    // Tested before the comparison, so an entry whose program is gone gives notFound, while one
    // that starts another working program gives notRegistered.
    if (!isExecutableFile(program)) return LoginItemStatus::notFound;
    return program.lexically_normal() == executable_ ? LoginItemStatus::enabled
                                                     : LoginItemStatus::notRegistered;
}

std::expected<void, std::error_code> SystemLoginItem::registerItem() {
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    if (error) return std::unexpected(error);
    // Replaces whatever entry was there, which also turns a switched-off one on again.
    return writeFileAtomically(file_, contents(), /*newFileMode=*/0644);
}

std::expected<void, std::error_code> SystemLoginItem::unregisterItem() {
    // A file that is already gone counts as success, so removing twice does not fail.
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    return {};
}

} // namespace velkaro
