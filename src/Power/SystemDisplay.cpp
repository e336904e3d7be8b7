/*
 * Reads the state of the displays and the lid, and puts the monitors to sleep or wakes them.
 * Connectors come from sysfs, idle time and DPMS from an X server, and the lid from logind's
 * property signals. The threaded classes keep their X connection on an X11Thread: requests are
 * posted there, and results return as tasks on the caller's queue, where weak pointers let late
 * ones fall away. On destruction the connection is handed to the thread's last task, so it is
 * closed on the thread that used it.
 */
#include "Power/SystemDisplay.hpp"

#include "Platform/Clocks.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Logind.hpp"
#include "Platform/PacedReadable.hpp"
#include "Platform/Text.hpp"
#include "Platform/X11Connection.hpp"
#include "Platform/X11Thread.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace velkaro {
namespace {

constexpr std::size_t maxAttributeBytes = 4096;

std::optional<std::string> attribute(const std::filesystem::path& folder, const char* name) {
    auto text = readSmallFile(folder / name, maxAttributeBytes);
    if (!text) return std::nullopt;
    return std::string(trimmed(*text));
}

// Reads LidClosed from a PropertiesChanged message positioned at its changed values;
// none when the signal does not carry it.
std::optional<bool> changedLid(sd_bus_message* message) {
    if (sd_bus_message_enter_container(message, 'a', "{sv}") <= 0) return std::nullopt;
    std::optional<bool> lid;
    // Entering returns 0 at the end of the array, which ends the loop normally.
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(message, "s", &name) <= 0) return lid;
        if (std::string_view(name) == "LidClosed" && sd_bus_message_enter_container(message, 'v', "b") > 0) {
            // sd-bus stores a "b" value through an int pointer; a bool here would be overrun.
            int closed = 0;
            if (sd_bus_message_read(message, "b", &closed) > 0) lid = closed != 0;
            sd_bus_message_exit_container(message);
        } else if (sd_bus_message_skip(message, "v") < 0) {
            // A value of no interest still has to be skipped, because a container can only be left
            // once it has been read to its end.
            return lid;
        }
        sd_bus_message_exit_container(message);
    }
    // Leaves the message at the invalidated names, where invalidatedLid() goes on reading.
    sd_bus_message_exit_container(message);
    return lid;
}

// Whether the invalidated names that follow the changed values hold LidClosed.
bool invalidatedLid(sd_bus_message* message) {
    char** names = nullptr;
    if (sd_bus_message_read_strv(message, &names) < 0 || !names) return false;
    bool found = false;
    // No early exit on a match: sd-bus allocated each string and the array, and all of them are
    // freed here.
    for (char** name = names; *name; ++name) {
        found = found || std::string_view(*name) == "LidClosed";
        std::free(*name);
    }
    std::free(names);
    return found;
}

} // namespace

// Takes the type out of a connector's folder name: "card0-eDP-1" gives "eDP" and "card0-HDMI-A-1"
// gives "HDMI-A". A name without digits after "card", such as "card-eDP-1", or without a connector
// part, such as "card0", gives an empty view. The result points into `name` and lives no longer
// than its text.
std::string_view BuiltinDisplay::connectorType(std::string_view name) {
    if (!name.starts_with("card")) return {};
    std::size_t at = 4;
    while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at])))
        ++at;
    if (at == 4 || at >= name.size() || name[at] != '-') return {};
    std::string_view rest = name.substr(at + 1);
    // The last dash separates the index, since the type may contain dashes itself.
    const std::size_t dash = rest.rfind('-');
    if (dash == std::string_view::npos || dash == 0) return {};
    return rest.substr(0, dash);
}

bool BuiltinDisplay::isBuiltinName(std::string_view connector) {
    const std::string_view type = connectorType(connector);
    return type == "eDP" || type == "LVDS" || type == "DSI";
}

std::vector<OnlineDisplay> BuiltinDisplay::online(const std::filesystem::path& sysfs) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(sysfs / "class/drm", error), end; !error && it != end;
         it.increment(error)) {
        std::string name = it->path().filename().string();
        if (!connectorType(name).empty()) names.push_back(std::move(name));
    }
    // The sorted position serves as a fallback id below, so it must not depend on directory order.
    std::sort(names.begin(), names.end());

    std::vector<OnlineDisplay> displays;
    for (std::size_t position = 0; position < names.size() && displays.size() < maxDisplays; ++position) {
        const auto folder = sysfs / "class/drm" / names[position];
        // An attribute that cannot be read compares unequal to any text, so such a connector is
        // left out.
        if (attribute(folder, "status") != "connected") continue;
        if (attribute(folder, "enabled") != "enabled") continue; // connected but switched off
        OnlineDisplay display;
        const auto kernelId = attribute(folder, "connector_id");
        const auto parsed = kernelId ? parseInteger(*kernelId) : std::nullopt;
        // The kernel's id is used when it fits 32 bits, otherwise the place among all connectors
        // found, connected or not: with "card0-DP-1" and "card0-eDP-1" the panel's fallback is 1.
        display.id = parsed && *parsed >= 0 && *parsed <= 0xffffffffLL ? static_cast<std::uint32_t>(*parsed)
                                                                       : static_cast<std::uint32_t>(position);
        display.builtin = isBuiltinName(names[position]);
        // Anything but "On" counts as asleep, an unreadable attribute included.
        display.asleep = attribute(folder, "dpms") != "On";
        displays.push_back(display);
    }
    return displays;
}

// Returns the first built-in display and remembers its id. When none is online, the remembered id
// is returned, so a panel that has gone off can still be named; before any was seen there is none.
std::optional<std::uint32_t> BuiltinDisplay::find(const std::vector<OnlineDisplay>& displays) {
    for (const auto& display : displays) {
        if (!display.builtin) continue;
        lastSeen = display.id;
        return display.id;
    }
    return lastSeen;
}

namespace {

// A server whose events are discarded on `watching`'s thread when there is one.
std::unique_ptr<X11DisplayServer> openServer(const std::string& display, ReadableWatching* watching) {
    auto server = X11DisplayServer::open(display);
    if (server && watching) server->discardEventsOn(*watching);
    return server;
}

} // namespace

// The server is opened from the members, because the parameters have been moved from by then;
// display_ and watching_ must therefore be initialised before server_.
SystemDisplayReader::SystemDisplayReader(std::filesystem::path sysfs, std::string display,
                                         ReadableWatching* watching)
    : sysfs_(std::move(sysfs)), display_(std::move(display)), watching_(watching),
      server_(openServer(display_, watching_)) {}

SystemDisplayReader::SystemDisplayReader(std::filesystem::path sysfs,
                                         std::function<std::optional<double>()> idleSeconds)
    : sysfs_(std::move(sysfs)), idle_(std::move(idleSeconds)) {}

SystemDisplayReader::~SystemDisplayReader() = default;

// A supplied function replaces the X server altogether. Otherwise a broken connection is dropped
// and a new one tried at once; if that fails the answer is none, and the next call tries again.
std::optional<double> SystemDisplayReader::idleSeconds() {
    if (idle_) return idle_();
    if (server_ && server_->broken()) server_.reset();
    if (!server_) server_ = openServer(display_, watching_);
    return server_ ? server_->idleSeconds() : std::nullopt;
}

DisplayInputs SystemDisplayReader::read() {
    const auto displays = BuiltinDisplay::online(sysfs_);
    DisplayInputs inputs;
    const auto builtin = std::find_if(displays.begin(), displays.end(), [](const auto& d) { return d.builtin; });
    if (builtin != displays.end()) {
        // Recorded here as well, so that BuiltinDisplay::find() can name the panel after it has
        // gone offline.
        BuiltinDisplay::lastSeen = builtin->id;
        inputs.builtin = true;
        inputs.builtinAsleep = builtin->asleep;
    }
    inputs.external = std::any_of(displays.begin(), displays.end(), [](const auto& d) { return !d.builtin; });
    inputs.idleSeconds = idleSeconds();
    return inputs;
}

// Belongs to the X thread once constructed: connecting, reading and closing all happen there.
struct X11IdleTime::Server {
    std::string display;
    ReadableWatching& watching;
    std::unique_ptr<X11DisplayServer> server;

    Reading read() {
        if (server && server->broken()) server.reset();
        if (!server) server = openServer(display, &watching);
        auto seconds = server ? server->idleSeconds() : std::nullopt;
        // The time is taken after the answer arrived, so that seconds() can add the reading's age.
        return {seconds, SystemClocks::shared().awakeNow()};
    }
};

X11IdleTime::X11IdleTime(std::string display, TaskQueue& main)
    : thread_(std::make_unique<X11Thread>("com.velkaro.x11-idle")),
      server_(std::make_unique<Server>(Server{std::move(display), thread_->watching(), nullptr})) {
    reads_ = std::make_unique<X11Reads<Reading>>(
        *thread_, main, [server = server_.get()] { return server->read(); },
        [this](Reading reading) { last_ = reading; });
}

X11IdleTime::~X11IdleTime() {
    // Pending reads hold a raw pointer to the server, so it is kept alive until the thread's last
    // task releases it. The shared_ptr makes the closure copyable, which a unique_ptr would not.
    thread_->end([server = std::shared_ptr<Server>(std::move(server_))]() mutable { server.reset(); });
}

bool X11IdleTime::reading() const {
    return reads_->underWay();
}

// Asks for a new reading without waiting for it and answers from the last one delivered, none
// before the first. The time since then is added: 12 s idle read at 100 and asked for at 103 gives
// 15. Input since that reading shows only once a newer one arrives.
std::optional<double> X11IdleTime::seconds() {
    reads_->request();
    if (!last_.seconds) return std::nullopt;
    return *last_.seconds + std::max(0.0, SystemClocks::shared().awakeNow() - last_.at);
}

SystemDisplaySleep::SystemDisplaySleep(std::unique_ptr<DisplayServer> server) : server_(std::move(server)) {}

std::unique_ptr<SystemDisplaySleep> SystemDisplaySleep::onDisplay(const std::string& display,
                                                                  ReadableWatching* watching) {
    return std::make_unique<SystemDisplaySleep>(openServer(display, watching));
}

int SystemDisplaySleep::force(bool on) {
    if (!server_) return DisplayServer::unsupported;
    const auto enabled = server_->dpmsEnabled();
    if (!enabled) return DisplayServer::unsupported;
    if (!*enabled) {
        if (on) return 0; // without DPMS the monitors are on
        if (const int code = server_->enableDpms(true); code != 0) return code;
        // Set before the monitors are forced, so DPMS is given back even when forcing them fails.
        enabledDpms_ = true;
    }
    return server_->forceDpms(on);
}

// Switches DPMS off only if force() had switched it on; a server that already had it enabled keeps
// it so.
void SystemDisplaySleep::giveBackDpms() {
    if (!enabledDpms_) return;
    const int code = server_->enableDpms(false);
    if (code != 0) {
        log_.error("DPMS disable failed: " + std::to_string(code)); // tried again at the next wake or stop
        return;
    }
    enabledDpms_ = false;
}

bool SystemDisplaySleep::sleepDisplays() {
    const int code = force(/*on=*/false);
    if (code == 0) return true;
    // An X server without DPMS stays without it: say so once, not at every request.
    if (code != DisplayServer::unsupported || !toldUnsupported_)
        log_.error("DPMS force off failed: " + std::to_string(code));
    if (code == DisplayServer::unsupported) toldUnsupported_ = true;
    return false;
}

// Forcing on has to come before DPMS is given back: with DPMS already disabled, force() would
// return 0 without sending anything. The screen saver is reset whether or not forcing worked.
void SystemDisplaySleep::wakeDisplays() {
    if (!server_) return;
    const int code = force(/*on=*/true);
    server_->resetScreenSaver();
    if (code != 0 && code != DisplayServer::unsupported) log_.error("DPMS force on failed: " + std::to_string(code));
    giveBackDpms();
}

void SystemDisplaySleep::stop() {
    giveBackDpms();
}

struct ThreadedDisplaySleep::Work {
    std::string display;
    ReadableWatching& watching;
    std::unique_ptr<SystemDisplaySleep> sleep;
};

ThreadedDisplaySleep::ThreadedDisplaySleep(std::string display, TaskQueue& main)
    : main_(main), thread_(std::make_unique<X11Thread>("com.velkaro.x11-dpms")),
      work_(std::make_unique<Work>(Work{std::move(display), thread_->watching(), nullptr})) {}

ThreadedDisplaySleep::~ThreadedDisplaySleep() {
    thread_->end([work = std::shared_ptr<Work>(std::move(work_))]() mutable { work.reset(); }, /*graceSeconds=*/1.0);
}

// Runs a request on the X thread, creating the SystemDisplaySleep there at the first one so that
// connecting never blocks the caller. The pending count is raised here and lowered by a task on
// main, so this must be called on main's thread. Tasks that arrive after destruction find the weak
// pointer expired.
void ThreadedDisplaySleep::ask(std::function<void(SystemDisplaySleep&)> request) {
    ++*pending_;
    thread_->post([work = work_.get(), request = std::move(request), &main = main_,
                   pending = std::weak_ptr<int>(pending_)] {
        if (!work->sleep) work->sleep = SystemDisplaySleep::onDisplay(work->display, &work->watching);
        request(*work->sleep);
        main.post([pending] {
            if (const auto count = pending.lock()) --*count;
        });
    });
}

// Does not wait: the value returned is the outcome of the latest request already reported back,
// not of this one. The new outcome is posted to main ahead of ask()'s decrement.
bool ThreadedDisplaySleep::sleepDisplays() {
    ask([&main = main_, weak = std::weak_ptr<bool>(accepted_)](SystemDisplaySleep& sleep) {
        const bool accepted = sleep.sleepDisplays();
        main.post([weak, accepted] {
            if (const auto kept = weak.lock()) *kept = accepted;
        });
    });
    return *accepted_;
}

void ThreadedDisplaySleep::wakeDisplays() {
    ask([](SystemDisplaySleep& sleep) { sleep.wakeDisplays(); });
}

void ThreadedDisplaySleep::stop() {
    ask([](SystemDisplaySleep& sleep) { sleep.stop(); });
}

SystemDisplayWatcher::SystemDisplayWatcher(TaskQueue& queue, ReadableWatching& watching, std::string busAddress,
                                           std::string display)
    : queue_(queue), watching_(watching), busAddress_(std::move(busAddress)), display_(std::move(display)) {}

SystemDisplayWatcher::~SystemDisplayWatcher() {
    stop();
}

// Stopping first drops an earlier handler, so nothing still queued for it is delivered to the new
// one.
void SystemDisplayWatcher::start(Handler onChange) {
    stop();
    handler_ = std::make_shared<Handler>(std::move(onChange));
    watchLid();
    watchScreens();
}

void SystemDisplayWatcher::watchLid() {
    bus::Connection* connection = bus::systemBusOfThisThread(busAddress_);
    if (!connection) return;
    attachment_ = connection->attach(queue_, watching_);
    if (!attachment_) return;
    const std::weak_ptr<Handler> handler = handler_;
    const auto tell = [handler](bool lid) {
        // Locking keeps the handler alive during the call, even if it calls stop() itself; after
        // stop() the lock fails and nothing is told.
        if (auto live = handler.lock(); live && *live) (*live)(lid);
    };
    auto slot = connection->matchPropertiesChanged(logind::manager, [this, connection, tell](sd_bus_message* message) {
        const std::optional<bool> lid = changedLid(message);
        if (lid) {
            lidQuestion_ = bus::Slot(); // a value told since answers it
            tell(*lid);
            return;
        }
        // Relies on changedLid() having read past the changed values, since the invalidated names
        // come next in the message.
        if (!invalidatedLid(message)) return;
        // Changed without its value: asked without waiting, a newer question replacing one
        // still on its way.
        auto asked = connection->boolPropertyAsync(logind::manager, "LidClosed", lidQuestionTimeout,
                                                   [tell](std::optional<bool> closed) {
                                                       if (closed) tell(*closed);
                                                   });
        lidQuestion_ = asked ? std::move(*asked) : bus::Slot();
    });
    if (slot) lidSlot_ = std::move(*slot);
}

// The screen changes' connection and its source, on the watcher's X thread.
struct SystemDisplayWatcher::Screens {
    std::unique_ptr<X11DisplayServer> server;
    SourceHandle source;
};

// Connects on a thread of its own and passes screen changes to queue_. An empty display name means
// no screens are watched; a server that cannot be opened or refuses the selection ends the watch
// without a call to the handler.
void SystemDisplayWatcher::watchScreens() {
    if (display_.empty()) return;
    screenThread_ = std::make_unique<X11Thread>("com.velkaro.x11-screens");
    screens_ = std::make_unique<Screens>();
    const std::weak_ptr<Handler> handler = handler_;
    screenThread_->post([screens = screens_.get(), &watching = screenThread_->watching(), &queue = queue_, handler,
                         display = display_] {
        screens->server = X11DisplayServer::open(display);
        if (!screens->server || !screens->server->selectScreenChanges()) {
            screens->server.reset();
            return;
        }
        X11DisplayServer* server = screens->server.get();
        SourceHandle* source = &screens->source;
        // Runs only while the source is not cancelled, and the thread's last task cancels it
        // before the server goes. A broken connection stays readable: leave it.
        screens->source = watchReadablePaced(watching, server->fd(), X11Connection::drainPause, [&queue, handler, server, source] {
            if (server->broken()) {
                source->cancel();
                return;
            }
            const int changes = server->takeScreenChanges();
            if (changes == 0) return;
            // Each change becomes one call without a lid value, so 3 changes make 3 calls. The
            // handler is looked up again before each, as an earlier call may have stopped the
            // watcher.
            queue.post([handler, changes] {
                for (int i = 0; i < changes; ++i)
                    if (auto live = handler.lock(); live && *live) (*live)(std::nullopt);
            });
        });
    });
}

// May be called repeatedly or before start(). The X state moves into the thread's last task, which
// cancels the source before closing the server whose descriptor it watches.
void SystemDisplayWatcher::stop() {
    if (screenThread_)
        screenThread_->end([screens = std::shared_ptr<Screens>(std::move(screens_))]() mutable {
            if (!screens) return;
            screens->source.cancel();
            screens.reset();
        });
    screenThread_.reset();
    lidQuestion_ = {};
    lidSlot_ = {};
    attachment_.reset();
    // Expires the weak pointers held by tasks already queued, so they do nothing when they run.
    handler_.reset();
}

} // namespace velkaro
