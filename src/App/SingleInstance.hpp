#pragma once

#include "Platform/Bus.hpp"
#include "Platform/UniqueFd.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velkaro {

class ReadableWatching;
class TaskQueue;

// Keeps the application to one running copy per user. The copy that owns the session-bus
// name "com.velkaro.app" is the running one; it serves "/com/velkaro/app" with
// `ShowPreferences` (what a later copy asks of it) and org.freedesktop.Application's
// `Activate` (a reopen by the desktop). Without a session bus an exclusive lock on
// "<runtime folder>/com.velkaro.app.lock" takes the name's place, and there is no
// hand-over.
//
// The name is asked for without queueing, so of copies started together exactly one
// gets it and the others wait: every 0.25 s up to 5 s (at most 21 tries, 20 pauses),
// which lets a copy that is just quitting (after a move) make way. A copy that still
// finds another after that asks it to show its preferences (bus only), writes
// "agent zumbrel is already running." and a line feed to standard error in one write,
// and its caller exits with status 0.
class SingleInstance {
public:
    struct Places {
        std::string sessionBusAddress;       // empty: DBUS_SESSION_BUS_ADDRESS
        std::filesystem::path runtimeFolder; // $XDG_RUNTIME_DIR; empty: no lock file either
        double callSeconds = 2.0;            // how long the bus may take to answer each call
    };

    static constexpr double pause = 0.25;
    static constexpr int pauses = 20;

    // Runs on the main thread before anything else of the application exists, blocking
    // it for the waits. Returns the claim when this process is the running copy (also
    // when neither a bus nor a lock file could be used: the application starts then, and
    // the log says why); none after the hand-over described above.
    [[nodiscard]] static std::optional<SingleInstance> claim(const Places& places);

    // The places of this process's environment.
    [[nodiscard]] static Places current();

    // Serves calls from other processes on `queue`'s thread (the main thread) from now on;
    // calls that came before wait until then. Give up the claim before `queue` and
    // `watcher` go. Nothing happens for a claim held by the lock file.
    void serve(TaskQueue& queue, ReadableWatching& watcher);

    // What the calls do, on the serving thread; a call without its handler is answered
    // and does nothing.
    void onShowPreferences(std::function<void()> handler) { handlers_->showPreferences = std::move(handler); }
    void onActivate(std::function<void()> handler) { handlers_->activate = std::move(handler); }

    // Whether the name on the bus is held (false: the lock file, or nothing).
    [[nodiscard]] bool onBus() const { return bus_ != nullptr; }

private:
    struct Handlers {
        std::function<void()> showPreferences;
        std::function<void()> activate;
    };

    SingleInstance() = default;

    std::shared_ptr<Handlers> handlers_ = std::make_shared<Handlers>();
    bus::Connection* bus_ = nullptr; // the thread's session connection, which holds the name
    bus::Slot application_;
    bus::Slot freedesktopApplication_;
    std::shared_ptr<bus::Connection::Attachment> attachment_;
    UniqueFd lock_;
};

} // namespace velkaro
