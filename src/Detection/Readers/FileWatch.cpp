#include "Detection/Readers/FileWatch.hpp"

#include "Platform/EventLoop.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <unordered_map>
#include <vector>

namespace velkaro {

// The one inotify instance behind every FileWatch, and the thread that serves it.
class FileWatchHub {
public:
    static FileWatchHub& shared() {
        // Never destroyed: watches may outlive static destruction at exit.
        static FileWatchHub* hub = new FileWatchHub();
        return *hub;
    }

    // Runs `body` on the hub's thread and returns when it has run.
    void runSync(const std::function<void()>& body) {
        if (queue_.isCurrent()) {
            body();
            return;
        }
        std::promise<void> done;
        queue_.post([&] {
            body();
            done.set_value();
        });
        done.get_future().wait();
    }

    TaskQueue& queue() { return queue_; }

    // Hub thread only. -1 when the path cannot be watched.
    int add(const std::filesystem::path& path, std::uint32_t mask, FileWatch* watch) {
        if (inotify_ < 0) return -1;
        const int wd = ::inotify_add_watch(inotify_, path.c_str(), mask | IN_MASK_ADD);
        if (wd < 0) return -1;
        watchers_[wd].push_back({watch, watch->weak_from_this()});
        return wd;
    }

    void remove(int wd, FileWatch* watch) {
        auto it = watchers_.find(wd);
        if (it == watchers_.end()) return;
        std::erase_if(it->second, [&](const auto& entry) { return entry.first == watch; });
        if (!it->second.empty()) return;
        watchers_.erase(it);
        ::inotify_rm_watch(inotify_, wd);
    }

private:
    FileWatchHub() : queue_("com.velkaro.app.filewatch") {
        inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ >= 0) source_ = queue_.loop().watchReadable(inotify_, [this] { readEvents(); });
    }

    void readEvents() {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t length = ::read(inotify_, buffer, sizeof buffer);
            if (length <= 0) return;
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    overflowed();
                    continue;
                }
                dispatch(*event);
            }
        }
    }

    void dispatch(const inotify_event& event) {
        auto it = watchers_.find(event.wd);
        if (event.mask & IN_IGNORED) {
            // The kernel dropped this watch (its file or folder is gone): forget it, so that a
            // later removal does not touch an unrelated watch.
            if (it == watchers_.end()) return;
            auto entries = std::move(it->second);
            watchers_.erase(it);
            for (auto& [watch, weak] : entries) {
                auto alive = weak.lock();
                if (!alive) continue;
                if (alive->fileWatch_ == event.wd) alive->fileWatch_ = -1;
                if (alive->folderWatch_ == event.wd) alive->folderWatch_ = -1;
            }
            return;
        }
        if (it == watchers_.end()) return;
        const std::string name = event.len ? std::string(event.name) : std::string();
        const auto entries = it->second; // handlers may add and remove watches
        for (const auto& [watch, weak] : entries) {
            auto alive = weak.lock();
            if (!alive) continue;
            if (alive->fileWatch_ == event.wd)
                alive->fileChanged(event.mask, name);
            else if (alive->folderWatch_ == event.wd && (name.empty() || name == alive->path_.filename().string()))
                alive->folderChanged(/*folderGone=*/name.empty() && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)));
        }
    }

    void overflowed() {
        std::vector<std::shared_ptr<FileWatch>> all;
        for (auto& [wd, entries] : watchers_)
            for (auto& [watch, weak] : entries)
                if (auto alive = weak.lock()) all.push_back(alive);
        std::ranges::sort(all);
        all.erase(std::unique(all.begin(), all.end()), all.end());
        for (auto& watch : all) {
            watch->folderChanged(/*folderGone=*/false);
            if (watch->fileWatch_ >= 0) watch->emit(FileWatch::Event::written);
        }
    }

    ThreadQueue queue_;
    int inotify_ = -1;
    SourceHandle source_;
    std::unordered_map<int, std::vector<std::pair<FileWatch*, std::weak_ptr<FileWatch>>>> watchers_;
};

namespace {
constexpr std::uint32_t fileMask = IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF;
// A name created, deleted or moved in or out of a folder.
constexpr std::uint32_t entryMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t folderMask = entryMask | IN_DELETE_SELF | IN_MOVE_SELF;
} // namespace

std::shared_ptr<FileWatch> FileWatch::make(std::filesystem::path path, TaskQueue& callbackQueue, double retryInterval,
                                           Handler handler) {
    return std::shared_ptr<FileWatch>(new FileWatch(std::move(path), callbackQueue, retryInterval, std::move(handler)));
}

FileWatch::FileWatch(std::filesystem::path path, TaskQueue& callbackQueue, double retryInterval, Handler handler)
    : path_(std::move(path)), callbackQueue_(callbackQueue), retryInterval_(retryInterval), handler_(std::move(handler)) {}

FileWatch::~FileWatch() {
    FileWatchHub::shared().runSync([this] {
        retry_.cancel();
        detach();
    });
}

void FileWatch::start() {
    FileWatchHub::shared().runSync([this] {
        if (cancelled_ || fileWatch_ >= 0) return;
        attach();
    });
}

void FileWatch::cancel() {
    FileWatchHub::shared().runSync([this] {
        cancelled_ = true;
        retry_.cancel();
        retrying_ = false;
        detach();
    });
}

bool FileWatch::attach() {
    auto& hub = FileWatchHub::shared();
    // The folder first: a file created between the two calls is then still noticed.
    if (folderWatch_ < 0) folderWatch_ = hub.add(path_.parent_path().empty() ? "." : path_.parent_path(), folderMask, this);
    struct stat info{};
    const bool exists = ::stat(path_.c_str(), &info) == 0;
    // A watched folder is written when names in it change (not when its files do).
    const bool folder = exists && S_ISDIR(info.st_mode);
    const int wd = exists ? hub.add(path_, folder ? fileMask | entryMask : fileMask, this) : -1;
    if (wd < 0) {
        scheduleRetry();
        return false;
    }
    fileWatch_ = wd;
    isFolder_ = folder;
    inode_ = info.st_ino;
    device_ = info.st_dev;
    if (retrying_) {
        retry_.cancel();
        retrying_ = false;
    }
    return true;
}

void FileWatch::detach() {
    auto& hub = FileWatchHub::shared();
    if (fileWatch_ >= 0) hub.remove(fileWatch_, this);
    if (folderWatch_ >= 0) hub.remove(folderWatch_, this);
    fileWatch_ = -1;
    folderWatch_ = -1;
}

void FileWatch::scheduleRetry() {
    if (retrying_ || cancelled_) return;
    retrying_ = true;
    armRetry();
}

void FileWatch::armRetry() {
    std::weak_ptr<FileWatch> weak = weak_from_this();
    retry_ = FileWatchHub::shared().queue().postAfter(retryInterval_, [weak] {
        auto watch = weak.lock();
        if (!watch || !watch->retrying_ || watch->cancelled_) return;
        if (watch->fileWatch_ < 0 && watch->attach()) {
            watch->emit(Event::replaced);
            return;
        }
        if (watch->retrying_) watch->armRetry();
    });
}

void FileWatch::emit(Event event) {
    callbackQueue_.post([handler = handler_, event] { handler(event); });
}

void FileWatch::fileChanged(std::uint32_t mask, const std::string& name) {
    if (cancelled_) return;
    if (!name.empty()) {
        // An entry of a watched folder; the writes of the files in it do not count.
        if (isFolder_ && (mask & entryMask)) emit(Event::written);
        return;
    }
    if (!(mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
        emit(Event::written);
        return;
    }
    folderChanged(/*folderGone=*/false);
}

void FileWatch::folderChanged(bool folderGone) {
    if (cancelled_) return;
    auto& hub = FileWatchHub::shared();
    if (folderGone && folderWatch_ >= 0) {
        // The folder was deleted or moved away: watch the one at the path from now on.
        hub.remove(folderWatch_, this);
        folderWatch_ = -1;
    }
    if (fileWatch_ < 0) {
        // Waiting for the path: a name that appeared in the folder may be it.
        if (retrying_ && attach()) emit(Event::replaced);
        return;
    }
    struct stat info{};
    if (::stat(path_.c_str(), &info) == 0 && info.st_ino == inode_ && info.st_dev == device_) return;
    // The file at the path is another one, or none: watch what is there now.
    hub.remove(fileWatch_, this);
    fileWatch_ = -1;
    emit(attach() ? Event::replaced : Event::removed);
}

} // namespace velkaro
