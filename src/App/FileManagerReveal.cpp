/*
 * Asks the desktop over D-Bus to select a file, and runs the caller's fallback when that fails. A
 * request that cannot be sent reports through a task posted to the queue, while one that was sent
 * reports from its reply callback. Each sent call has its own number, under which its slot is held
 * until the reply comes, so several can wait at once.
 */
#include "App/FileManagerReveal.hpp"

#include "Platform/Log.hpp"
#include "Platform/Text.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>

namespace velkaro {
namespace {

const Logger& logger() {
    static const Logger log("FileManagerReveal");
    return log;
}

} // namespace

FileManagerReveal::FileManagerReveal(TaskQueue& queue, ReadableWatching& watcher, std::string busAddress,
                                     double callSeconds)
    : queue_(queue), watcher_(watcher), busAddress_(std::move(busAddress)), callSeconds_(callSeconds) {}

FileManagerReveal::~FileManagerReveal() = default;

std::string FileManagerReveal::fileURI(const std::filesystem::path& path) {
    return "file://" + percentEncodedPath(std::filesystem::absolute(path).lexically_normal().string());
}

void FileManagerReveal::show(const std::filesystem::path& item, std::function<void()> fallback) {
    // Moves the caller's fallback away, so it may run once per show(); each use below returns at
    // once.
    auto fail = [this, &fallback](const bus::Error& error) {
        logger().info("No file manager shows the item (" + bus::describe(error) + "); opening its folder instead");
        queue_.post([alive = std::weak_ptr<int>(alive_), fallback = std::move(fallback)] {
            if (alive.lock() && fallback) fallback();
        });
    };
    if (item.empty()) return fail(bus::Error{.name = {}, .message = "no file to show", .errorNumber = ENOENT});
    auto* connection = bus::sessionBusOfThisThread(busAddress_);
    if (!connection) return fail(bus::Error{.name = {}, .message = "no session bus", .errorNumber = ENOTCONN});
    attached_ = connection->attach(queue_, watcher_);
    const std::string uri = fileURI(item);
    const std::uint64_t id = nextCall_++;
    // The reply callback copies the fallback, because fail still needs it when no slot comes back.
    auto slot = connection->callAsync(
        fileManager, "ShowItems", callSeconds_,
        [this, id, fallback](bus::Reply reply) {
            if (!reply) {
                logger().info("No file manager shows the item (" + bus::describe(reply.error()) +
                              "); opening its folder instead");
                if (fallback) fallback();
            }
            pending_.erase(id); // sd-bus holds the slot until this returns
        },
        [&uri](sd_bus_message* message) {
            // sd-bus reads the array up to the null entry.
            const char* uris[] = {uri.c_str(), nullptr};
            const int result = sd_bus_message_append_strv(message, const_cast<char**>(uris));
            return result < 0 ? result : sd_bus_message_append(message, "s", /*startup id=*/"");
        });
    if (!slot) return fail(slot.error());
    // Destroying this object drops the slots still held here, so no reply reaches a dangling this.
    pending_.emplace(id, std::move(*slot));
}

} // namespace velkaro
