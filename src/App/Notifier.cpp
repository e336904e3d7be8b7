/*
 * Posts notifications through the desktop's notification server on the session bus, follows what
 * becomes of them, and finds the program that opens the notification settings. Posting an agent
 * notice is a chain of asynchronous steps (authorization, allowance, add), each started in the
 * answer to the one before. The center keeps two maps in step, our identifier to the server's
 * number and that number to what was posted, and matches click and close signals against them.
 * Only the wait for the settings program leaves the main thread, so the state has no locks.
 */
#include "App/Notifier.hpp"

#include "Platform/ChildProcess.hpp"
#include "Platform/Clocks.hpp"
#include "Platform/DesktopEntry.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Log.hpp"
#include "Platform/Places.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <unistd.h>

namespace velkaro {
namespace {

const Logger& logger() {
    static const Logger log("Notices");
    return log;
}

const bus::Target server{"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications"};

constexpr const char* appName = "agent zumbrel";
// The desktop entry (com.velkaro.app.desktop) and its icon are both named after the
// application's identifier: servers show and group our notices under that entry.
constexpr const char* desktopEntry = "com.velkaro.app";
constexpr const char* appIcon = desktopEntry;
// A name from the XDG sound naming scheme; the server looks it up in its sound theme, so no sound
// file is named here.
constexpr const char* soundName = "message-new-instant";
constexpr const char* plainIdentifier = "safety-stop";
constexpr double settingsTimeout = 24 * 3600.0; // the settings window stays open as long as the user likes

std::string onOff(bool value) {
    return value ? "on" : "off";
}

// "subtitle\nbody", each part only when present.
std::string joinedBody(const NotificationRequest& request) {
    if (request.subtitle.empty()) return request.body;
    if (request.body.empty()) return request.subtitle;
    return request.subtitle + "\n" + request.body;
}

// Reads the list of strings in a GetCapabilities reply. A reply of another shape gives none, which
// is different from an empty list: that is a server without optional features.
std::optional<std::vector<std::string>> capabilities(const bus::Message& reply) {
    if (sd_bus_message_enter_container(reply.get(), 'a', "s") <= 0) return std::nullopt;
    std::vector<std::string> names;
    // Points into the message after each read, so the name is copied into the vector before the
    // next one. The loop stops at the end of the array (0) or at an error (negative).
    const char* name = nullptr;
    while (sd_bus_message_read(reply.get(), "s", &name) > 0) names.emplace_back(name);
    return names;
}

} // namespace

// Without a server this reads "authorization denied, banners off, sound off, persistence off, no
// notification server answered". The last part appears only in that case, to tell a missing server
// from a refusal.
std::string NotificationAllowance::logLine() const {
    const std::string_view statusName = status ? codedName(*status) : std::string_view{};
    return "authorization " + std::string(statusName) + ", banners " + onOff(banners) + ", sound " + onOff(sound) +
           ", persistence " + onOff(inNotificationCenter) +
           (serverAnswered ? "" : ", no notification server answered");
}

// Reduces the status to what the rest of the application distinguishes: a missing status counts as
// not asked, a denial is split by whether a server answered at all, and authorized and provisional
// are both allowed.
NotificationPermission NotificationAllowance::permission() const {
    if (!status || *status == Status::notDetermined) return NotificationPermission::notAsked;
    if (*status == Status::denied)
        return serverAnswered ? NotificationPermission::denied : NotificationPermission::noServer;
    return NotificationPermission::allowed;
}

// MARK: the desktop's notification server

SystemNotificationCenter::SystemNotificationCenter(TaskQueue& mainQueue, ReadableWatching& watcher,
                                                   std::string busAddress, double callSeconds)
    : queue_(mainQueue), watcher_(watcher), busAddress_(std::move(busAddress)), callSeconds_(callSeconds) {}

SystemNotificationCenter::~SystemNotificationCenter() = default;

// An error made here rather than by the bus has an empty name and reads "local": no session bus
// gives "local" and the number of ENOTCONN.
std::string SystemNotificationCenter::code(const bus::Error& error) {
    return (error.name.empty() ? std::string("local") : error.name) + " " + std::to_string(error.errorNumber);
}

// Called before each use of the bus, so a replaced connection is noticed at the next call and not
// only at start. Null when there is no session bus.
bus::Connection* SystemNotificationCenter::connection() {
    auto* connection = bus::sessionBusOfThisThread(busAddress_);
    if (!connection) return nullptr;
    attached_ = connection->attach(queue_, watcher_);
    if (matchedOn_ == connection->get()) return connection;
    // A new connection: the signals are followed on it from now on. Only ids we posted
    // count; every client hears every server's signals.
    auto action = connection->matchSignal(
        {.sender = server.destination, .path = server.path, .interface = server.interface, .member = "ActionInvoked"},
        [this](sd_bus_message* message) {
            std::uint32_t id = 0;
            const char* key = nullptr;
            if (sd_bus_message_read(message, "us", &id, &key) > 0 && key) invoked(id, key);
        });
    auto closing = connection->matchSignal({.sender = server.destination,
                                            .path = server.path,
                                            .interface = server.interface,
                                            .member = "NotificationClosed"},
                                           [this](sd_bus_message* message) {
                                               std::uint32_t id = 0;
                                               std::uint32_t reason = 0;
                                               if (sd_bus_message_read(message, "uu", &id, &reason) > 0) closed(id);
                                           });
    // Both matches or neither: if one failed, matchedOn_ keeps its old value and the next call
    // tries again. The maps are cleared only together with the switch, because server numbers
    // start afresh for another server and an old 7 could be someone else's notification.
    if (action && closing) {
        actionMatch_ = std::move(*action);
        closedMatch_ = std::move(*closing);
        matchedOn_ = connection->get();
        serverIds_.clear(); // ids of another connection's server mean nothing here
        shown_.clear();
    }
    return connection;
}

// Sends one method call to the server and passes its reply, or the error, to onReply. The optional
// append writes the arguments into the message.
void SystemNotificationCenter::call(std::string_view member, std::function<void(bus::Reply)> onReply,
                                    std::function<int(sd_bus_message*)> append) {
    // Failures found before the call is sent are queued instead of reported at once, because
    // callers are promised that an answer never comes inside their own call. The weak reference to
    // alive_ drops the answer if the center is destroyed while the task waits.
    auto fail = [this, &onReply](bus::Error error) {
        queue_.post([alive = std::weak_ptr<int>(alive_), onReply = std::move(onReply), error = std::move(error)] {
            if (alive.lock()) onReply(std::unexpected(error));
        });
    };
    auto* connection = this->connection();
    if (!connection) return fail(bus::Error{.name = {}, .message = "no session bus", .errorNumber = ENOTCONN});
    // The number is chosen before the call because the reply handler needs a key to remove its own
    // slot, and that slot exists only once callAsync has returned.
    const std::uint64_t id = nextCall_++;
    // The handler takes a copy of onReply, not the original, so that fail can still pass the
    // original on when callAsync refuses the call.
    auto slot = connection->callAsync(
        server, member, callSeconds_,
        [this, id, onReply](bus::Reply reply) {
            pending_.erase(id);
            onReply(std::move(reply));
        },
        append);
    if (!slot) return fail(slot.error());
    pending_.emplace(id, std::move(*slot));
}

void SystemNotificationCenter::requestAuthorization(std::function<void(bool, std::optional<std::string>)> done) {
    // Nothing to ask on this desktop: a server that answers shows our notifications.
    call("GetCapabilities", [done = std::move(done)](bus::Reply reply) { done(reply.has_value(), std::nullopt); });
}

void SystemNotificationCenter::allowance(std::function<void(NotificationAllowance)> done) {
    call("GetCapabilities", [done = std::move(done)](bus::Reply reply) {
        const auto names = reply ? capabilities(*reply) : std::nullopt;
        // An error and an unreadable reply count alike: denied, with no server answering and the
        // other flags left false.
        if (!names)
            return done(NotificationAllowance{.status = NotificationAllowance::Status::denied, .serverAnswered = false});
        auto has = [&](std::string_view name) { return std::find(names->begin(), names->end(), name) != names->end(); };
        done(NotificationAllowance{.status = NotificationAllowance::Status::authorized,
                                   .banners = true,
                                   .sound = has("sound"),
                                   .inNotificationCenter = has("persistence")});
    });
}

void SystemNotificationCenter::add(const NotificationRequest& request,
                                   std::function<void(std::optional<std::string>)> done) {
    (void)connection(); // a new connection forgets the ids of the old one's server first
    // Looked up only after the connection check above; otherwise a number from an earlier
    // connection could be sent as the one to replace.
    const auto shownAs = serverIds_.find(request.identifier);
    // Zero asks the server for a new notification; another number replaces that one in place.
    const std::uint32_t replaces = shownAs == serverIds_.end() ? 0 : shownAs->second;
    const std::string body = joinedBody(request);
    // Writes Notify's arguments in the order of the protocol: name, number to replace, icon,
    // summary, body, actions, hints, timeout. It holds request and body by reference, so it must
    // run before add returns; the reply handler below outlives add and therefore has copies.
    auto append = [&request, &body, replaces](sd_bus_message* m) {
        int result = sd_bus_message_append(m, "susss", appName, replaces, appIcon, request.title.c_str(),
                                           body.c_str());
        // Actions are pairs of key and label, hence 2 strings for one action. Servers invoke the
        // key "default" when the notification itself is clicked; without it invoked() would hear
        // of no clicks.
        if (result >= 0) result = sd_bus_message_append(m, "as", 2, "default", "");
        if (result < 0) return result;
        // Both branches write 2 hints, each a key, a type and a value. A silent notice needs
        // suppress-sound, since leaving out the sound name would still let the server play a sound
        // of its own.
        if (request.sound)
            result = sd_bus_message_append(m, "a{sv}", 2, "desktop-entry", "s", desktopEntry, "sound-name", "s",
                                           soundName);
        else
            result = sd_bus_message_append(m, "a{sv}", 2, "desktop-entry", "s", desktopEntry, "suppress-sound", "b",
                                           1);
        // Minus one leaves the time on screen to the server's own settings.
        if (result >= 0) result = sd_bus_message_append(m, "i", /*expire_timeout=*/-1);
        return result;
    };
    call(
        "Notify",
        [this, identifier = request.identifier, userInfo = request.userInfo, done = std::move(done)](bus::Reply reply) {
            std::uint32_t id = 0;
            if (!reply) return done(code(reply.error()));
            if (sd_bus_message_read(reply->get(), "u", &id) <= 0)
                return done(code(bus::Error{.name = {}, .message = "no id", .errorNumber = EBADMSG}));
            // The server may answer with a new number instead of the replaced one. If "a" was
            // shown as 7 and comes back as 9, the entry for 7 goes, so a late click or close of 7
            // finds nothing; if 7 comes back, its entry is just overwritten below.
            if (auto old = serverIds_.find(identifier); old != serverIds_.end() && old->second != id)
                shown_.erase(old->second);
            serverIds_[identifier] = id;
            shown_[id] = Shown{identifier, userInfo};
            done(std::nullopt);
        },
        append);
}

void SystemNotificationCenter::removeDelivered(const std::vector<std::string>& identifiers) {
    for (const auto& identifier : identifiers) {
        const auto found = serverIds_.find(identifier);
        if (found == serverIds_.end()) continue; // not shown, or closed already
        // The number is copied out first because the erase ends the iterator. Both entries go
        // before the server is asked, so the NotificationClosed signal that follows finds nothing
        // left to do.
        const std::uint32_t id = found->second;
        serverIds_.erase(found);
        shown_.erase(id);
        call("CloseNotification", [](bus::Reply) {}, [id](sd_bus_message* m) { return sd_bus_message_append(m, "u", id); });
    }
}

void SystemNotificationCenter::setResponseHandler(std::function<void(const NotificationResponse&)> handler) {
    onResponse_ = std::move(handler);
    (void)connection(); // clicks are heard from now on
}

void SystemNotificationCenter::closed(std::uint32_t serverId) {
    const auto found = shown_.find(serverId);
    if (found == shown_.end()) return; // another application's
    // The identifier may already point to a newer number. Closing 7 must not unmap "a" when "a" is
    // now 9, or the next post of "a" would no longer replace 9.
    if (auto mapped = serverIds_.find(found->second.identifier); mapped != serverIds_.end() && mapped->second == serverId)
        serverIds_.erase(mapped);
    shown_.erase(found);
}

void SystemNotificationCenter::invoked(std::uint32_t serverId, std::string_view action) {
    // The only action add() offers; other keys are ignored.
    if (action != "default") return;
    const auto found = shown_.find(serverId);
    if (found == shown_.end()) return; // another application's
    // The response is a copy of the entry, so a handler that removes or posts notifications does
    // not change what it is reading. The entry itself stays until the server reports the close.
    if (onResponse_) onResponse_(NotificationResponse{found->second.identifier, found->second.userInfo});
}

// MARK: the notifier

Notifier::Notifier(std::unique_ptr<NotificationCentering> center) : center_(std::move(center)) {
    center_->setResponseHandler([this](const NotificationResponse& response) { this->response(response); });
}

Notifier::~Notifier() = default;

NotificationRequest Notifier::request(const AgentNoticeContent& content) {
    NotificationRequest request{.identifier = content.id,
                                .title = content.title,
                                .subtitle = content.subtitle.value_or(""),
                                .body = content.body.value_or(""),
                                .thread = content.thread,
                                .sound = content.sound};
    if (content.agent) request.userInfo = AgentNoticeTarget{*content.agent, content.ownerPid}.userInfo();
    return request;
}

void Notifier::post(const AgentNoticeContent& content) {
    // A newer notice of the same key takes the older one off the screen. With the same identifier
    // nothing is removed, because add() then replaces the notification in place.
    if (auto last = lastIdentifiers_.find(content.key); last != lastIdentifiers_.end() && last->second != content.id)
        center_->removeDelivered({last->second});
    lastIdentifiers_[content.key] = content.id;
    // The center's answers come on the main thread and never after the center (which
    // this object owns) is gone.
    center_->requestAuthorization([this, request = request(content)](bool granted, std::optional<std::string> error) {
        if (error) logger().error("authorization failed: " + *error);
        // Asked even when authorization was refused, so that the permission is noted and logged
        // before the delivery is reported.
        center_->allowance([this, granted, request](NotificationAllowance allowance) {
            note(allowance);
            const std::string& id = request.identifier;
            if (!granted) {
                logger().notice("post skipped " + id + ": notifications are not allowed");
                return deliver(id, AgentNoticeDelivery::notAllowed);
            }
            // Banners are taken from the allowance just read: a notice the server accepted while
            // banners are off is reported as noBanner, not as delivered.
            center_->add(request, [this, id, banners = allowance.banners](std::optional<std::string> failure) {
                if (failure) {
                    logger().error("post failed " + id + ": " + *failure);
                    return deliver(id, AgentNoticeDelivery::failed);
                }
                logger().notice("posted " + id + (banners ? "" : ", banners are off"));
                deliver(id, banners ? AgentNoticeDelivery::delivered : AgentNoticeDelivery::noBanner);
            });
        });
    });
}

void Notifier::post(const std::string& text) {
    center_->requestAuthorization([this, text](bool granted, std::optional<std::string>) {
        if (!granted) return;
        // Nothing has to be removed first: the identifier is the same each time, so the center
        // finds the one still shown and replaces it.
        center_->add(NotificationRequest{.identifier = plainIdentifier, .title = appName, .body = text},
                     [](std::optional<std::string>) {});
    });
}

void Notifier::requestPermission() {
    center_->requestAuthorization([this](bool, std::optional<std::string> error) {
        if (error) logger().error("authorization failed: " + *error);
        readPermission();
    });
}

void Notifier::readPermission() {
    center_->allowance([this](NotificationAllowance allowance) { note(allowance); });
}

void Notifier::note(const NotificationAllowance& allowance) {
    // Logged only when a field differs from the last logged allowance, since one is read for every
    // agent notice. The callback below runs each time, changed or not.
    if (!loggedAllowance_ || *loggedAllowance_ != allowance) {
        loggedAllowance_ = allowance;
        logger().notice(allowance.logLine());
    }
    if (onPermission) onPermission(allowance.permission());
}

void Notifier::deliver(const std::string& identifier, AgentNoticeDelivery delivery) {
    if (onDelivery) onDelivery(identifier, delivery);
}

void Notifier::response(const NotificationResponse& response) {
    // Reported for each click, before the target is looked at, so clicks that open nothing count
    // too.
    if (onResponse) onResponse(SystemClocks::shared().awakeNow());
    if (!response.userInfo) return; // a notice about several agents points at none
    // User info that cannot be read back as a target opens nothing.
    if (auto target = AgentNoticeTarget::fromUserInfo(*response.userInfo); target && onOpen) onOpen(*target);
}

namespace {

// A settings program known to hold the notification settings: its desktop entry, and the
// arguments that open its notifications page when the entry opens the whole program.
struct SettingsProgram {
    // Compared whole and case-sensitively with the names in XDG_CURRENT_DESKTOP.
    std::string_view desktop;
    std::string_view entry;
    std::string_view page;
};
// Order matters within a desktop: the first entry that yields a command wins, so those that open
// the notifications page directly stand before the whole settings programs.
constexpr SettingsProgram settingsPrograms[] = {
    {"GNOME", "gnome-notifications-panel.desktop", ""},
    {"GNOME", "org.gnome.Settings.desktop", "notifications"},
    {"GNOME", "gnome-control-center.desktop", "notifications"},
    {"KDE", "kcm_notifications.desktop", ""},
    {"KDE", "systemsettings.desktop", "kcm_notifications"},
    {"KDE", "org.kde.systemsettings.desktop", "kcm_notifications"},
    {"XFCE", "xfce4-notifyd-config.desktop", ""},
};

// The regular file check is needed because directories also pass X_OK. The error code overload
// makes a missing path false instead of an exception.
bool isExecutable(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// Resolves an Exec line's program as a shell would, except that a name with a slash must be
// absolute: a relative one would depend on our working directory. An empty name gives none, as it
// leads to the folders themselves.
std::optional<std::filesystem::path> program(const std::string& name, const SettingsSearch& search) {
    if (name.find('/') != std::string::npos) {
        const std::filesystem::path path(name);
        if (path.is_absolute() && isExecutable(path)) return path;
        return std::nullopt;
    }
    for (const auto& folder : search.programFolders)
        if (isExecutable(folder / name)) return folder / name;
    return std::nullopt;
}

// The command of one program's desktop entry, when it is installed and shown.
std::optional<std::vector<std::string>> commandOf(const SettingsProgram& candidate, const SettingsSearch& search) {
    constexpr std::size_t maxEntryBytes = 64 * 1024;
    for (const auto& folder : search.applicationFolders) {
        const auto text = readSmallFile(folder / candidate.entry, maxEntryBytes);
        // Only a file that cannot be read moves the search on to the next folder. Once one is read
        // it decides: being hidden, having no usable Exec or naming a missing program ends the
        // search for this candidate.
        if (!text) continue;
        // The first entry of a name hides the ones after it, as the XDG rules say.
        const DesktopEntry entry = DesktopEntry::parse(*text);
        if (entry.flag("Hidden") == true) return std::nullopt;
        const auto arguments = DesktopEntry::splitExec(entry.value("Exec").value_or(""));
        if (!arguments || arguments->empty()) return std::nullopt;
        const auto path = program(arguments->front(), search);
        if (!path) return std::nullopt;
        std::vector<std::string> command{path->string()};
        // Drops whole two-character arguments such as "%U", which stand for files or links we do
        // not have. An Exec of "gnome-control-center %U" with the page "notifications" and the
        // program in /usr/bin becomes "/usr/bin/gnome-control-center", "notifications".
        for (auto argument = arguments->begin() + 1; argument != arguments->end(); ++argument)
            if (!(argument->size() == 2 && argument->front() == '%')) command.push_back(*argument);
        if (!candidate.page.empty()) command.emplace_back(candidate.page);
        return command;
    }
    return std::nullopt;
}

// Compares one colon-separated name at a time, so part of a name never matches. In "ubuntu:GNOME"
// the first round compares "ubuntu" and removes 7 characters; the second finds no colon, takes all
// that is left and matches "GNOME".
bool isCurrent(std::string_view desktop, std::string_view desktops) {
    while (true) {
        const auto colon = desktops.find(':');
        if (desktops.substr(0, colon) == desktop) return true;
        if (colon == std::string_view::npos) return false;
        desktops.remove_prefix(colon + 1);
    }
}

} // namespace

SettingsSearch SettingsSearch::current() {
    const EnvironmentLookup environment = processEnvironment();
    // With XDG_CURRENT_DESKTOP unset no program counts as current, and settingsCommand() finds
    // them all in its second round.
    return SettingsSearch{.desktops = environment("XDG_CURRENT_DESKTOP").value_or(""),
                          .applicationFolders = velkaro::applicationFolders(environment),
                          .programFolders = folderList(environment, "PATH", "/usr/local/bin:/usr/bin:/bin")};
}

std::optional<std::vector<std::string>> Notifier::settingsCommand(const SettingsSearch& search) {
    // Two rounds over the same table: first the programs of the current desktops, then the others,
    // each in table order. No candidate is tried twice, as it is either current or not.
    for (const bool current : {true, false})
        for (const auto& candidate : settingsPrograms)
            if (isCurrent(candidate.desktop, search.desktops) == current)
                if (auto command = commandOf(candidate, search)) return command;
    return std::nullopt;
}

// Searches the folders anew on each call, so a program installed or removed while we run is
// noticed.
bool Notifier::hasSystemSettings() const { return settingsCommand(SettingsSearch::current()).has_value(); }

void Notifier::openSystemSettings() {
    // Looked up again rather than remembered from hasSystemSettings(), because the program may
    // have gone since; then only a log line is left.
    auto command = settingsCommand(SettingsSearch::current());
    if (!command) {
        logger().notice("no notification settings to open on this desktop");
        return;
    }
    // The settings run for as long as the user keeps them open: wait on a thread of
    // their own, never on the main thread.
    std::thread([command = std::move(*command)] {
        // The thread holds the command and nothing of the notifier, which may therefore be
        // destroyed while the settings are still open.
        nameThisThread("settings opener");
        if (auto result = runCommand(command, settingsTimeout, /*maxOutputBytes=*/0); !result)
            logger().error("cannot open the notification settings: " + result.error().message());
    }).detach();
}

} // namespace velkaro
