#pragma once

#include "Platform/Bus.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/Queue.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace velkaro {

// Shows a file selected in the desktop's file manager: `org.freedesktop.FileManager1`'s
// `ShowItems` on the user's session bus with the file's `file://` URI. When no session bus
// can be reached, or the call fails or gets no answer within `callSeconds` (5 s: no file
// manager serves that name), `fallback` runs instead, once. Returns at once; the answer and
// the fallback come on `queue`'s thread, which is the thread that calls it. `queue` and
// `watcher` must outlive it; a call still waiting when it goes runs nothing.
class FileManagerReveal {
  public:
    static constexpr double timeout = 5.0; // seconds
    inline static const bus::Target fileManager{"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1"};

    // `busAddress` empty: the user's session bus.
    FileManagerReveal(TaskQueue& queue, ReadableWatching& watcher, std::string busAddress = {},
                      double callSeconds = timeout);
    ~FileManagerReveal();
    FileManagerReveal(const FileManagerReveal&) = delete;
    FileManagerReveal& operator=(const FileManagerReveal&) = delete;

    void show(const std::filesystem::path& item, std::function<void()> fallback);

    // "file://" and the absolute path, every byte outside the unreserved characters and "/"
    // written as %XX (upper-case hexadecimal).
    [[nodiscard]] static std::string fileURI(const std::filesystem::path& path);

  private:
    TaskQueue& queue_;
    ReadableWatching& watcher_;
    std::string busAddress_;
    double callSeconds_;
    std::shared_ptr<bus::Connection::Attachment> attached_;
    std::map<std::uint64_t, bus::Slot> pending_;
    std::uint64_t nextCall_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // posted fallbacks hold it weakly
};

} // namespace velkaro
