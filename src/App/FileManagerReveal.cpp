#include "App/FileManagerReveal.hpp"

#include "Platform/Log.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdio>

namespace velkaro {
namespace {

const Logger& logger() {
    static const Logger log("FileManagerReveal");
    return log;
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

} // namespace

FileManagerReveal::FileManagerReveal(TaskQueue& queue, ReadableWatching& watcher, std::string busAddress)
    : queue_(queue), watcher_(watcher), busAddress_(std::move(busAddress)) {}

FileManagerReveal::~FileManagerReveal() = default;

std::string FileManagerReveal::fileURI(const std::filesystem::path& path) {
    std::string uri = "file://";
    for (const char byte : std::filesystem::absolute(path).lexically_normal().string()) {
        const auto c = static_cast<unsigned char>(byte);
        if (unreserved(c)) {
            uri += byte;
            continue;
        }
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        uri += escaped;
    }
    return uri;
}

void FileManagerReveal::show(const std::filesystem::path& item, std::function<void()> fallback) {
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
    auto slot = connection->callAsync(
        fileManager, "ShowItems", timeout,
        [this, id, fallback](bus::Reply reply) {
            if (!reply) {
                logger().info("No file manager shows the item (" + bus::describe(reply.error()) +
                              "); opening its folder instead");
                if (fallback) fallback();
            }
            pending_.erase(id); // sd-bus holds the slot until this returns
        },
        [&uri](sd_bus_message* message) {
            const char* uris[] = {uri.c_str(), nullptr};
            const int result = sd_bus_message_append_strv(message, const_cast<char**>(uris));
            return result < 0 ? result : sd_bus_message_append(message, "s", /*startup id=*/"");
        });
    if (!slot) return fail(slot.error());
    pending_.emplace(id, std::move(*slot));
}

} // namespace velkaro
