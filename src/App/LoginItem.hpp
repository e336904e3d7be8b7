#pragma once

#include "Models/LoginItemStatus.hpp"

#include <expected>
#include <filesystem>
#include <system_error>

namespace velkaro {

// Opening the application at login.
class LoginItemManaging {
  public:
    virtual ~LoginItemManaging() = default;
    [[nodiscard]] virtual LoginItemStatus status() const = 0;
    // The system's error when the item could not be written or removed.
    [[nodiscard]] virtual std::expected<void, std::error_code> registerItem() = 0;
    [[nodiscard]] virtual std::expected<void, std::error_code> unregisterItem() = 0;
};

// The login item as an XDG autostart file, "autostart/com.velkaro.app.desktop" in the
// user's configuration folder, that starts the install folder's "bin/Velkaro".
//
// Status: an absent or unreadable file, or one marked `Hidden=true` or
// `X-GNOME-Autostart-enabled=false`, is not registered; an `Exec` whose program is no
// executable file (or that names nothing) is not found; an `Exec` naming this install's
// executable is enabled; one naming another existing program starts something else and
// counts as not registered, so registering replaces it. Approval is never required.
class SystemLoginItem final : public LoginItemManaging {
  public:
    SystemLoginItem(std::filesystem::path configFolder, std::filesystem::path installFolder);

    [[nodiscard]] LoginItemStatus status() const override;
    // Writes the file atomically with mode 0644, creating the autostart folder when missing.
    [[nodiscard]] std::expected<void, std::error_code> registerItem() override;
    // Removes the file; a file already gone is no error.
    [[nodiscard]] std::expected<void, std::error_code> unregisterItem() override;

    [[nodiscard]] const std::filesystem::path& file() const { return file_; }
    // What `registerItem()` writes.
    [[nodiscard]] std::string contents() const;

  private:
    std::filesystem::path file_;
    std::filesystem::path executable_;
};

} // namespace velkaro
