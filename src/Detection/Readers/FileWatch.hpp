#pragma once

#include "Platform/Queue.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velkaro {

// Watches one file path and tells a handler, on a queue the owner chooses, that the
// file was written, replaced or removed. It follows the path, not the file: an append
// or in-place write is `written` (for a folder: a name in it created, deleted or moved
// in or out); an atomic save (a new file renamed over the path) or a
// delete followed by a new file is `replaced`; a delete or rename away with nothing at
// the path is `removed`, after which it retries every `retryInterval` seconds and reports
// `replaced` when the path is back. A file that exists when the watch starts is watched
// silently. The file is never opened or read.
//
// Linux: inotify on the file (writes, its own deletion or move) and on its folder (names
// created, deleted or moved in and out), re-checking the path's inode on folder events,
// since the kernel reports the deletion of a file that someone keeps open only late.
// All watches share one inotify instance on the queue "com.velkaro.app.filewatch";
// `start()` and `cancel()` have taken effect when they return, and never wait for the
// callback queue.
class FileWatch final : public std::enable_shared_from_this<FileWatch> {
public:
    enum class Event { written, replaced, removed };
    using Handler = std::function<void(Event)>;

    [[nodiscard]] static std::shared_ptr<FileWatch> make(std::filesystem::path path, TaskQueue& callbackQueue,
                                                         double retryInterval, Handler handler);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // Watches the path if it exists, else starts waiting for it. Nothing is reported.
    // Does nothing on a watch that is watching or cancelled.
    void start();
    // Stops for good; handler calls already queued still run.
    void cancel();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    friend class FileWatchHub;
    FileWatch(std::filesystem::path path, TaskQueue& callbackQueue, double retryInterval, Handler handler);

    // Hub thread only.
    bool attach();
    void detach();
    void scheduleRetry();
    void armRetry();
    void emit(Event event);
    // An event of the watched path itself, or of a name in it when the path is a folder.
    void fileChanged(std::uint32_t mask, const std::string& name);
    // An event of the name in the parent folder, or of the parent folder itself.
    void folderChanged(bool folderGone);

    const std::filesystem::path path_;
    TaskQueue& callbackQueue_;
    const double retryInterval_;
    const Handler handler_;

    int fileWatch_ = -1;   // inotify watch of the file, -1 while not watching
    int folderWatch_ = -1; // inotify watch of its folder
    bool isFolder_ = false; // the path is a folder
    ino_t inode_ = 0;
    dev_t device_ = 0;
    TimerHandle retry_;
    bool retrying_ = false;
    bool cancelled_ = false;
};

} // namespace velkaro
