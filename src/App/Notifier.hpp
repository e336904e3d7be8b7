#pragma once

#include "Detection/AgentNoticesText.hpp"
#include "Detection/NameCoded.hpp"
#include "Models/NotificationPermission.hpp"
#include "Platform/Bus.hpp"
#include "Platform/Json.hpp"
#include "Platform/Queue.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkaro {

// What the user allows this application to show.
struct NotificationAllowance {
    enum class Status { notDetermined, denied, authorized, provisional };

    std::optional<Status> status{}; // none for a stored name of no status
    bool banners = false;
    bool sound = false;
    bool inNotificationCenter = false;
    bool serverAnswered = true; // false: denied because no notification server answered

    // "authorization authorized, banners on, sound off, persistence off"
    [[nodiscard]] std::string logLine() const;
    [[nodiscard]] NotificationPermission permission() const;

    bool operator==(const NotificationAllowance&) const = default;
};

template <> struct NameTable<NotificationAllowance::Status> {
    static constexpr std::string_view typeName = "NotificationAllowance.Status";
    static constexpr std::array<std::pair<NotificationAllowance::Status, std::string_view>, 4> entries{{
        {NotificationAllowance::Status::notDetermined, "notDetermined"},
        {NotificationAllowance::Status::denied, "denied"},
        {NotificationAllowance::Status::authorized, "authorized"},
        {NotificationAllowance::Status::provisional, "provisional"},
    }};
};

// One notification to show now.
struct NotificationRequest {
    std::string identifier{}; // ours; posting it again while it is shown replaces it
    std::string title{};
    std::string subtitle{}; // empty: none
    std::string body{};     // empty: none
    std::string thread{};
    bool sound = false;
    std::optional<json::Json> userInfo{};

    bool operator==(const NotificationRequest&) const = default;
};

// The user clicked one of our notifications.
struct NotificationResponse {
    std::string identifier{};
    std::optional<json::Json> userInfo{};
};

// The notifier's view of the system's notification service. Every callback runs on the
// main thread, later than the call that asked for it (never inside it).
class NotificationCentering {
  public:
    virtual ~NotificationCentering() = default;
    // Whether notifications may be shown at all; `error` describes a failed request.
    virtual void requestAuthorization(std::function<void(bool granted, std::optional<std::string> error)> done) = 0;
    virtual void allowance(std::function<void(NotificationAllowance)> done) = 0;
    // Shows `request`; `error` (its `code` text) when the service did not take it.
    virtual void add(const NotificationRequest& request, std::function<void(std::optional<std::string> error)> done) = 0;
    // Takes our notifications with these identifiers off the screen, if still shown.
    virtual void removeDelivered(const std::vector<std::string>& identifiers) = 0;
    // Who hears of clicks on our notifications (clicks on other applications' are never
    // reported).
    virtual void setResponseHandler(std::function<void(const NotificationResponse&)> handler) = 0;
};

// The notification server of the desktop (org.freedesktop.Notifications on the session
// bus). A server that answers GetCapabilities authorises notifications with banners on;
// "sound" and "persistence" among its capabilities are the sound and the list. No
// server, or an error, is denied. Every notification names the application ("agent
// zumbrel"), its icon and its desktop entry ("com.velkaro.app"), so that servers show and
// group them under it. All calls are asynchronous on the main loop.
class SystemNotificationCenter final : public NotificationCentering {
  public:
    static constexpr double callTimeout = 5.0; // seconds

    // `busAddress` empty: the session bus. `callSeconds`: how long the server may take to
    // answer a call.
    SystemNotificationCenter(TaskQueue& mainQueue, ReadableWatching& watcher, std::string busAddress = {},
                             double callSeconds = callTimeout);
    ~SystemNotificationCenter() override;

    void requestAuthorization(std::function<void(bool, std::optional<std::string>)> done) override;
    void allowance(std::function<void(NotificationAllowance)> done) override;
    void add(const NotificationRequest& request, std::function<void(std::optional<std::string>)> done) override;
    void removeDelivered(const std::vector<std::string>& identifiers) override;
    void setResponseHandler(std::function<void(const NotificationResponse&)> handler) override;

    // A bus error as the log shows it: its name (or "local"), a blank, its errno.
    [[nodiscard]] static std::string code(const bus::Error& error);

  private:
    struct Shown {
        std::string identifier;
        std::optional<json::Json> userInfo;
    };

    // The attached session connection with our signal matches on it; null without one.
    bus::Connection* connection();
    void call(std::string_view member, std::function<void(bus::Reply)> onReply,
              std::function<int(sd_bus_message*)> append = {});
    void closed(std::uint32_t serverId);
    void invoked(std::uint32_t serverId, std::string_view action);

    TaskQueue& queue_;
    ReadableWatching& watcher_;
    std::string busAddress_;
    double callSeconds_;
    std::function<void(const NotificationResponse&)> onResponse_;
    std::map<std::string, std::uint32_t> serverIds_; // our identifier → the server's, while shown
    std::map<std::uint32_t, Shown> shown_;            // the server's id → what we posted
    std::map<std::uint64_t, bus::Slot> pending_;
    std::uint64_t nextCall_ = 0;
    std::shared_ptr<bus::Connection::Attachment> attached_;
    const void* matchedOn_ = nullptr; // the connection our matches belong to
    bus::Slot actionMatch_;
    bus::Slot closedMatch_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // queued answers hold it weakly
};

// How the state hub holds the notifier.
class AgentNotifying {
  public:
    virtual ~AgentNotifying() = default;

    std::function<void(NotificationPermission)> onPermission;
    std::function<void(const std::string& identifier, AgentNoticeDelivery)> onDelivery;
    std::function<void(const AgentNoticeTarget&)> onOpen;

    virtual void post(const AgentNoticeContent& content) = 0;
    virtual void requestPermission() = 0;
    virtual void readPermission() = 0;
    virtual void openSystemSettings() = 0;
    // Whether a known notification settings program of the desktop is installed.
    [[nodiscard]] virtual bool hasSystemSettings() const = 0;
};

// Where the desktop's notification settings are looked for: the current desktops
// (XDG_CURRENT_DESKTOP, colon-separated), the folders of desktop entries in the order
// they take precedence, and the folders of programs (PATH).
struct SettingsSearch {
    std::string desktops;
    std::vector<std::filesystem::path> applicationFolders;
    std::vector<std::filesystem::path> programFolders;

    [[nodiscard]] static SettingsSearch current();
};

// The application's one way to the user's notifications: posts agent notices (a newer
// one of a key replaces the older), reports what became of each, notes what the user
// allows, and hears clicks. Main thread only; the center's answers arrive there too.
class Notifier final : public AgentNotifying {
  public:
    explicit Notifier(std::unique_ptr<NotificationCentering> center);
    ~Notifier() override;

    // Called with the awake clock's reading for each click on one of our notices.
    std::function<void(double uptime)> onResponse;

    void post(const AgentNoticeContent& content) override;
    // The plain one-line notice of the safety and helper rules, under the summary "agent
    // zumbrel". Its identifier is fixed ("safety-stop"), so each replaces the previous;
    // errors are ignored.
    void post(const std::string& text);
    void requestPermission() override;
    void readPermission() override;
    // Opens the desktop's notification settings, when a known one is installed.
    void openSystemSettings() override;
    [[nodiscard]] bool hasSystemSettings() const override;

    [[nodiscard]] static NotificationRequest request(const AgentNoticeContent& content);
    // The command that opens a known notification settings program (GNOME Settings' or KDE
    // System Settings' notifications page, XFCE's notification settings), found through
    // its desktop entry: the first entry of that name in `applicationFolders`, unless it
    // is hidden, with its Exec line's field codes dropped and its program resolved along
    // `programFolders`. Programs of the current desktops come first. None where no such
    // program is installed.
    [[nodiscard]] static std::optional<std::vector<std::string>> settingsCommand(const SettingsSearch& search);

  private:
    void note(const NotificationAllowance& allowance);
    void deliver(const std::string& identifier, AgentNoticeDelivery delivery);
    void response(const NotificationResponse& response);

    std::unique_ptr<NotificationCentering> center_;
    std::map<std::string, std::string> lastIdentifiers_; // notice key → last identifier posted
    std::optional<NotificationAllowance> loggedAllowance_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace velkaro
