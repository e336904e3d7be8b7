/*
 * Talks to systemd's manager over the bus to enable, start, stop, disable and unmask a socket and
 * service pair, and to report their state without making the caller wait. The operations that
 * change units are coroutines that await one manager call after another through `call`, which
 * wraps `send`, and they stop at the first error, turned into a `ServiceError` by `errorFrom`.
 * `status` answers from the cached `status_` and starts a reading in the background, whose result
 * arrives later through the handler in `changed_`. Coroutines and callbacks hold a copy of the
 * shared flag `alive_`, which tells them after a wait whether the service still exists.
 */
#include "Power/DaemonService.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <systemd/sd-bus.h>
#include <vector>

namespace velkaro {

namespace {

const bus::Target manager{"org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                          "org.freedesktop.systemd1.Manager"};

// Long enough for a user who takes their time over the administrator's prompt.
constexpr double callSeconds = 24 * 60 * 60;
constexpr double readSeconds = 10;

// Appends the values as one D-Bus array of strings. The first negative result skips the steps that
// remain and is returned, so callers can test it before they append further arguments. An empty
// list still opens and closes the container, which makes a valid empty array.
int appendStrings(sd_bus_message* message, const std::vector<std::string>& values) {
    int result = sd_bus_message_open_container(message, 'a', "s");
    for (const auto& value : values)
        if (result >= 0) result = sd_bus_message_append(message, "s", value.c_str());
    if (result >= 0) result = sd_bus_message_close_container(message);
    return result;
}

// `type` is 's' for a string or 'o' for an object path. sd-bus hands out a pointer into the
// message, so the text is copied before the reply goes away. A failed read and an empty value both
// come back as an empty string.
std::string readString(const bus::Message& reply, char type) {
    const char* text = nullptr;
    const char signature[] = {type, '\0'};
    if (sd_bus_message_read(reply.get(), signature, &text) < 0 || !text) return {};
    return text;
}

} // namespace

DaemonService::DaemonService(bus::Connection& bus, MainQueue& queue, std::filesystem::path installFolder,
                             uid_t trustedOwner)
    : bus_(bus), queue_(queue), installFolder_(std::move(installFolder)), trustedOwner_(trustedOwner) {
    // Looks at the disk alone; the bus is first used by `status` or by one of the operations.
    if (!unitFilesPresent()) status_ = HelperStatus::notFound;
}

// Those who hold a copy of the pointer can still read the flag once the members are gone.
DaemonService::~DaemonService() { *alive_ = false; }

std::filesystem::path DaemonService::unitFile(const char* unit) const {
    return installFolder_ / "lib/systemd/system" / unit;
}

bool DaemonService::unitFilesPresent() const {
    std::error_code error;
    // With an error code, a path that cannot be examined counts as absent instead of throwing.
    return std::filesystem::is_regular_file(unitFile(socketUnit), error) &&
           std::filesystem::is_regular_file(unitFile(serviceUnit), error);
}

ServiceError DaemonService::errorFrom(const bus::Error& error) {
    // The last case is a time-out without a D-Bus name: an empty name with ETIMEDOUT gives the
    // domain "local", that code, the message unchanged and `transient` true.
    const bool transient = error.name == "org.freedesktop.systemd1.TransactionJobsConflicting" ||
                           error.name == "org.freedesktop.DBus.Error.Timeout" ||
                           error.name == "org.freedesktop.DBus.Error.NoReply" ||
                           (error.name.empty() && error.errorNumber == ETIMEDOUT);
    // No systemd answers on the bus: its name is unknown to the bus, has no owner, or
    // starting it failed (a bus without systemd may name /bin/false as its activation).
    const bool noSystemd = error.name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                           error.name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
                           error.name.starts_with("org.freedesktop.DBus.Error.Spawn.");
    // polkit refused: the user declined or dismissed its question, or no agent of the
    // desktop was there to ask it ("Interactive authentication required.").
    const bool notApproved = error.name == "org.freedesktop.DBus.Error.AccessDenied" ||
                             error.name == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired";
    // `readStatus` recognises a bus without systemd by comparing this description with
    // `withoutSystemd`, so no other kind of error may be given the same sentence.
    const std::string description = noSystemd     ? std::string(withoutSystemd)
                                    : notApproved ? std::string(approvalNotGiven)
                                                  : error.message;
    return ServiceError{error.name.empty() ? "local" : error.name, error.errorNumber, description, transient};
}

HelperStatus DaemonService::status() {
    if (!unitFilesPresent()) {
        // Takes effect at once, without a reading and without a call of the `changed_` handler.
        status_ = HelperStatus::notFound;
        return status_;
    }
    // The value returned below is the one known before this reading.
    startReading();
    return status_;
}

std::optional<std::string> DaemonService::unavailable() const {
    if (!withoutSystemd_) return std::nullopt;
    return std::string(withoutSystemd);
}

void DaemonService::setStatusChanged(std::function<void()> handler) { changed_ = std::move(handler); }

void DaemonService::startReading() {
    // One reading at a time: calls of `status` made meanwhile share the one under way.
    if (reading_) return;
    reading_ = true;
    // The lambda captures nothing and takes parameters instead. Parameters are copied into the
    // coroutine's frame, while captures would live in the lambda object, which is destroyed at the
    // end of this statement, long before the reply.
    [](DaemonService* self, std::shared_ptr<bool> alive) -> Task<void> {
        HelperStatus status = co_await self->readStatus();
        // When the service is gone the status is a mere placeholder and `self` must not be
        // touched.
        if (!*alive) co_return;
        // Cleared before the handler runs, so that a handler calling `status` can start a new
        // reading.
        self->reading_ = false;
        // The files may have been removed while the replies were awaited, and `readStatus` does
        // not look for them.
        if (!self->unitFilesPresent()) status = HelperStatus::notFound;
        if (status == self->status_) co_return;
        self->status_ = status;
        if (self->changed_) self->changed_();
    }(this, alive_).start();
}

// Asks three things in turn: the state of the socket's unit file, the object path of the loaded
// unit, and that object's ActiveState. A failure at any stage reads as `notRegistered`.
Task<HelperStatus> DaemonService::readStatus() {
    auto alive = alive_;
    const std::string socket = socketUnit;
    auto stateCall = call(manager, "GetUnitFileState", [socket](sd_bus_message* message) {
        return sd_bus_message_append(message, "s", socket.c_str());
    });
    bus::Reply state = co_await stateCall;
    if (!*alive) co_return HelperStatus::notRegistered;
    // Set anew by each reading, so `unavailable` stops reporting once systemd answers. An error of
    // another kind clears it too.
    withoutSystemd_ = !state && errorFrom(state.error()).description == withoutSystemd;
    if (!state) co_return HelperStatus::notRegistered;
    const std::string fileState = readString(*state, 's');
    if (fileState == "masked" || fileState == "masked-runtime") co_return HelperStatus::requiresApproval;
    // The "-runtime" states last until the next boot and count like the lasting ones. Others, such
    // as "disabled" or "static", end here.
    if (fileState != "enabled" && fileState != "enabled-runtime") co_return HelperStatus::notRegistered;

    auto unitCall = call(manager, "GetUnit", [socket](sd_bus_message* message) {
        return sd_bus_message_append(message, "s", socket.c_str());
    });
    bus::Reply unit = co_await unitCall;
    // GetUnit fails for a unit that is not loaded, so a socket that is enabled but not loaded is
    // `notRegistered`.
    if (!*alive || !unit) co_return HelperStatus::notRegistered;
    // GetUnit answers with an object path, and the unit's properties are read from that object,
    // not from the manager.
    const bus::Target properties{manager.destination, readString(*unit, 'o'), "org.freedesktop.DBus.Properties"};
    auto activeCall = call(properties, "Get", [](sd_bus_message* message) {
        return sd_bus_message_append(message, "ss", "org.freedesktop.systemd1.Unit", "ActiveState");
    });
    bus::Reply active = co_await activeCall;
    // Properties.Get wraps its answer in a variant, which must be entered before the string inside
    // can be read.
    if (!*alive || !active || sd_bus_message_enter_container(active->get(), 'v', "s") < 0)
        co_return HelperStatus::notRegistered;
    // An exact match: "activating" or "failed" also gives `notRegistered`.
    co_return readString(*active, 's') == "active" ? HelperStatus::enabled : HelperStatus::notRegistered;
}

Completion<bus::Reply> DaemonService::send(const bus::Target& target, std::string member, Append append) {
    return Completion<bus::Reply>(queue_, [this, target, member = std::move(member), append = std::move(append),
                                           alive = alive_](std::function<void(bus::Reply)> done) {
        // The key under which the call's slot is kept in `calls_`, and by which the callback finds
        // it again.
        const std::uint64_t id = nextCall_++;
        auto withApproval = [&append](sd_bus_message* message) {
            // polkit may ask the user; systemd refuses instead unless the caller allows it.
            int result = sd_bus_message_set_allow_interactive_authorization(message, 1);
            if (result >= 0 && append) result = append(message);
            return result;
        };
        auto slot = bus_.callAsync(
            target, member, callSeconds,
            [this, id, alive, done](bus::Reply reply) {
                done(std::move(reply));
                // The slot is erased in a later item of the queue, not inside the callback it
                // belongs to. The flag is tested there because the service may be gone before that
                // item runs.
                queue_.post([this, id, alive] {
                    if (*alive) calls_.erase(id);
                });
            },
            withApproval);
        // A call that could not be made answers at once with its error and leaves nothing in
        // `calls_`.
        if (!slot) return done(std::unexpected(slot.error()));
        // Keeps the slot beyond this function, until the reply has come or the service is
        // destroyed.
        calls_.emplace(id, std::move(*slot));
    });
}

// `target` is a reference, so it must live until `send` has copied it; callers pass `manager` or a
// local that outlasts their await. `pending` is a named local so that it stays in the coroutine's
// frame during the wait.
Task<bus::Reply> DaemonService::call(const bus::Target& target, std::string member, Append append) {
    auto pending = send(target, std::move(member), std::move(append));
    co_return co_await pending;
}

namespace {

// One path as lstat sees it: owned by root or `owner`, and writable by no one else.
// Symbolic links carry no permissions of their own; only their owner counts.
bool trusted(const std::filesystem::path& path, uid_t owner) {
    struct stat item{};
    // A missing or unreadable path fails the check.
    if (::lstat(path.c_str(), &item) != 0) return false;
    if (item.st_uid != 0 && item.st_uid != owner) return false;
    // Mode 0755 has neither bit and passes; 0775 keeps the group's write bit and fails, as does a
    // sticky 1777 folder.
    return S_ISLNK(item.st_mode) || (item.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// `path` and every folder above it, each as named.
std::optional<std::filesystem::path> untrustedChain(const std::filesystem::path& path, uid_t owner) {
    // For /opt/app/bin this checks /opt/app/bin, /opt/app, /opt and /. The root is its own parent,
    // so the loop has to end there, after checking it.
    for (auto part = path;; part = part.parent_path()) {
        if (!trusted(part, owner)) return part;
        if (part == part.root_path() || part.parent_path() == part) return std::nullopt;
    }
}

} // namespace

std::optional<std::filesystem::path> DaemonService::untrustedPart(const std::filesystem::path& file, uid_t owner) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(file, error).lexically_normal();
    if (error) return file;
    // The path as named comes first, because whoever can write to a folder holding a symbolic link
    // can point that link elsewhere.
    if (auto part = untrustedChain(absolute, owner)) return part;
    // Then the place the links lead to: if /opt/app links to /srv/app, the second walk covers
    // /srv/app and /srv. `canonical` needs the file to exist and otherwise sets the error.
    const auto resolved = std::filesystem::canonical(absolute, error);
    if (error) return file;
    return untrustedChain(resolved, owner);
}

Task<ServiceResult> DaemonService::registerHelper() {
    auto alive = alive_;
    const std::vector<std::filesystem::path> trusting{unitFile(socketUnit), unitFile(serviceUnit),
                                                      installFolder_ / "bin/VelkaroHelper"};
    // All three files are checked before the first bus call, so a refusal leaves systemd
    // unchanged.
    for (const auto& file : trusting) {
        const auto part = untrustedPart(file, trustedOwner_);
        if (!part) continue;
        log_.error("not registering the helper: " + part->string() + " is not owned by root or may be changed by others");
        co_return std::unexpected(ServiceError{
            .domain = "local",
            .code = EPERM,
            .description = "agent zumbrel cannot set up its helper from " + installFolder_.string() + ": " +
                           part->string() +
                           " could be changed by someone other than root. Install agent zumbrel from its package.",
            .transient = false});
    }
    // Full paths, since EnableUnitFiles links unit files from outside systemd's search folders
    // only when given absolute paths. Disabling and unmasking go by unit name.
    const std::vector<std::string> files{unitFile(socketUnit).string(), unitFile(serviceUnit).string()};
    auto enabledCall = call(manager, "EnableUnitFiles", [files](sd_bus_message* message) {
        int result = appendStrings(message, files);
        return result < 0 ? result : sd_bus_message_append(message, "bb", /*runtime=*/0, /*force=*/1);
    });
    bus::Reply enabled = co_await enabledCall;
    if (!enabled) co_return std::unexpected(errorFrom(enabled.error()));
    // systemd must reread its unit files before StartUnit can rely on the ones just linked.
    auto reloadedCall = call(manager, "Reload", {});
    bus::Reply reloaded = co_await reloadedCall;
    if (!reloaded) co_return std::unexpected(errorFrom(reloaded.error()));
    const std::string socket = socketUnit;
    // The socket alone is started; it brings up the service on demand. The reply means that the
    // job was queued, not that it has finished.
    auto startedCall = call(manager, "StartUnit", [socket](sd_bus_message* message) {
        return sd_bus_message_append(message, "ss", socket.c_str(), "replace");
    });
    bus::Reply started = co_await startedCall;
    if (!started) co_return std::unexpected(errorFrom(started.error()));
    // The registration itself succeeded, so the result is a success, but members are out of reach
    // now.
    if (!*alive) co_return ServiceResult{};
    HelperStatus status = co_await readStatus();
    // The handler in `changed_` is not called here; the caller learns of the change from the
    // result.
    if (*alive) status_ = status;
    co_return ServiceResult{};
}

Task<ServiceResult> DaemonService::unregisterHelper() {
    auto alive = alive_;
    // The socket goes first: while it listens, a new connection could start the service again.
    for (const char* unit : {socketUnit, serviceUnit}) {
        const std::string name = unit;
        auto stoppedCall = call(manager, "StopUnit", [name](sd_bus_message* message) {
            return sd_bus_message_append(message, "ss", name.c_str(), "replace");
        });
        bus::Reply stopped = co_await stoppedCall;
        // A unit that is not loaded has nothing to stop.
        if (!stopped && stopped.error().name != "org.freedesktop.systemd1.NoSuchUnit")
            co_return std::unexpected(errorFrom(stopped.error()));
    }
    const std::vector<std::string> names{socketUnit, serviceUnit};
    auto disabledCall = call(manager, "DisableUnitFiles", [names](sd_bus_message* message) {
        int result = appendStrings(message, names);
        return result < 0 ? result : sd_bus_message_append(message, "b", /*runtime=*/0);
    });
    bus::Reply disabled = co_await disabledCall;
    if (!disabled) co_return std::unexpected(errorFrom(disabled.error()));
    auto reloadedCall = call(manager, "Reload", {});
    bus::Reply reloaded = co_await reloadedCall;
    if (!reloaded) co_return std::unexpected(errorFrom(reloaded.error()));
    if (!*alive) co_return ServiceResult{};
    HelperStatus status = co_await readStatus();
    // `readStatus` knows nothing of missing files, so they are looked for again here.
    if (*alive) status_ = unitFilesPresent() ? status : HelperStatus::notFound;
    co_return ServiceResult{};
}

Task<ServiceResult> DaemonService::allowAgain() {
    auto alive = alive_;
    const std::vector<std::string> names{socketUnit, serviceUnit};
    // Unmasking comes before registering because systemd does not start a masked unit. No Reload
    // is needed in between, as `registerHelper` does its own before StartUnit.
    auto unmaskedCall = call(manager, "UnmaskUnitFiles", [names](sd_bus_message* message) {
        int result = appendStrings(message, names);
        return result < 0 ? result : sd_bus_message_append(message, "b", /*runtime=*/0);
    });
    bus::Reply unmasked = co_await unmaskedCall;
    if (!unmasked) co_return std::unexpected(errorFrom(unmasked.error()));
    log_.info("unmasked the helper's units");
    if (!*alive) co_return ServiceResult{};
    auto registered = registerHelper();
    co_return co_await registered;
}

} // namespace velkaro
