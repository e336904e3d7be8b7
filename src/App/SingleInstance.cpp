/*
 * Decides at startup whether this process may run as the single copy, first through a name on the
 * session bus and, if that cannot be asked for, through a file lock. Both ways share one retry
 * loop and three outcomes: claimed, held by another, or failed. Only a claim still held elsewhere
 * after the last try returns none; other failures are logged and let the application start. The
 * returned instance owns what keeps the claim alive, and `serve` later attaches the bus connection
 * to the queue.
 */
#include "App/SingleInstance.hpp"

#include "Platform/Log.hpp"
#include "Platform/Places.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

namespace velkaro {
namespace {

const Logger logger("SingleInstance");

constexpr std::string_view objectPath = "/com/velkaro/app";

enum class Attempt { claimed, heldByAnother, failed };

void pauseFor(double seconds) {
    // Takes pauses below one second only, as `tv_nsec` must stay under 1e9: 0.25 becomes
    // 250000000. An interrupted sleep writes the remainder back into `left`, so the loop sleeps
    // just the rest.
    timespec left{.tv_sec = 0, .tv_nsec = static_cast<long>(seconds * 1e9)};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Tries once, then again after each pause while another copy holds the claim; the last
// try's answer.
template <class Try> Attempt tryWhileHeld(Try attempt) {
    for (int pausesTaken = 0;; ++pausesTaken) {
        const Attempt result = attempt();
        // The count is tested before pausing, so the last try is not followed by a useless wait. A
        // failure ends the loop at once, since only a held claim can be expected to clear.
        if (result != Attempt::heldByAnother || pausesTaken == SingleInstance::pauses) return result;
        pauseFor(SingleInstance::pause);
    }
}

void reportAlreadyRunning() {
    constexpr std::string_view text = "agent zumbrel is already running.\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}

// The identifier serves as both the claimed name and the exported interface, so this target must
// change together with the exports in `claim`.
bus::Target applicationTarget() {
    return {std::string(bundleIdentifier), std::string(objectPath), std::string(bundleIdentifier)};
}

} // namespace

SingleInstance::Places SingleInstance::current() {
    const auto environment = processEnvironment();
    Places places;
    // An unset or relative value leaves the folder empty, which makes `claim` skip the lock file.
    if (auto runtime = environment("XDG_RUNTIME_DIR"); runtime && runtime->starts_with('/'))
        places.runtimeFolder = *runtime;
    return places;
}

std::optional<SingleInstance> SingleInstance::claim(const Places& places) {
    SingleInstance instance;
    if (bus::Connection* bus = bus::sessionBusOfThisThread(places.sessionBusAddress)) {
        // Served before the name is asked for, so the name never leads to a missing object.
        auto handlers = instance.handlers_;
        // The callbacks share the handler block instead of pointing at `instance`, which is
        // returned by value and may move. Handlers set after the claim are therefore still found.
        auto application = bus->exportMethods(
            std::string(objectPath), std::string(bundleIdentifier),
            {{"ShowPreferences", "", [handlers](sd_bus_message*) {
                  if (handlers->showPreferences) handlers->showPreferences();
              }}});
        // The application opens no files and has no actions: Open and ActivateAction are
        // answered as unknown methods.
        auto freedesktop = bus->exportMethods(std::string(objectPath), "org.freedesktop.Application",
                                              {{"Activate", "a{sv}", [handlers](sd_bus_message*) {
                                                    if (handlers->activate) handlers->activate();
                                                }}});
        if (application && freedesktop) {
            instance.application_ = std::move(*application);
            instance.freedesktopApplication_ = std::move(*freedesktop);
        } else {
            // Failing to serve does not stop the claim, as holding the name is enough to keep
            // other copies out.
            logger.error("cannot serve " + std::string(objectPath) + ": " +
                         bus::describe(application ? freedesktop.error() : application.error()));
        }
        std::string failure;
        const Attempt result = tryWhileHeld([&] {
            auto claimed = bus->claimName(std::string(bundleIdentifier), places.callSeconds);
            // The text is kept outside the lambda because `Attempt` carries no reason.
            if (!claimed) failure = bus::describe(claimed.error());
            if (!claimed) return Attempt::failed;
            return *claimed == bus::NameClaim::owned ? Attempt::claimed : Attempt::heldByAnother;
        });
        if (result == Attempt::claimed) {
            instance.bus_ = bus;
            return instance;
        }
        if (result == Attempt::heldByAnother) {
            // A failed hand-over is only logged; this copy gives way regardless.
            if (auto shown = bus->call(applicationTarget(), "ShowPreferences", places.callSeconds); !shown)
                logger.error("the running copy did not take the hand-over: " + bus::describe(shown.error()));
            reportAlreadyRunning();
            return std::nullopt;
        }
        logger.error("cannot ask for the bus name, using the lock file: " + failure);
        // Withdraws the served objects before falling back to the lock, as this process does not
        // hold the name. `bus_` stays null, so `serve` will do nothing.
        instance.application_ = {};
        instance.freedesktopApplication_ = {};
    }

    if (places.runtimeFolder.empty()) {
        logger.error("neither a session bus nor a runtime folder: other copies are not looked for");
        return instance;
    }
    const auto lockPath = places.runtimeFolder / (std::string(bundleIdentifier) + ".lock");
    // `O_CLOEXEC` keeps child programs from inheriting the descriptor and holding the lock after
    // this process ends. The file may already exist: the lock on it counts, not its presence.
    UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid()) {
        logger.error("cannot open " + lockPath.string() + ": " + std::strerror(errno) +
                     "; other copies are not looked for");
        return instance;
    }
    int lockError = 0;
    const Attempt result = tryWhileHeld([&] {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return Attempt::claimed;
        // Saved at once, because later calls may overwrite `errno` before the message is built.
        lockError = errno;
        return lockError == EWOULDBLOCK ? Attempt::heldByAnother : Attempt::failed;
    });
    if (result == Attempt::heldByAnother) {
        reportAlreadyRunning();
        return std::nullopt;
    }
    // Keeping the descriptor open keeps the lock; closing it would let another copy claim.
    if (result == Attempt::claimed) instance.lock_ = std::move(lock);
    else logger.error("cannot lock " + lockPath.string() + ": " + std::strerror(lockError));
    return instance;
}

void SingleInstance::serve(TaskQueue& queue, ReadableWatching& watcher) {
    if (bus_) attachment_ = bus_->attach(queue, watcher);
}

} // namespace velkaro
