/*
 * Watches a descriptor and, after each readable event, stops watching for a pause before it starts
 * again. The cycle goes from the watch to the rest, then by timer back to the watch, until the
 * returned handle is cancelled. A mutex guards the swap of watch and timer, since a cancel may
 * come from another thread.
 */
#include "Platform/PacedReadable.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace velkaro {
namespace {

// `queue` is null when the watcher is not also a task queue. There is no timer then, so the watch
// stays on and every event is reported without a pause.
struct Paced : std::enable_shared_from_this<Paced> {
    Paced(ReadableWatching& w, int f, double p, std::function<void()> on)
        : watching(w), queue(dynamic_cast<TaskQueue*>(&w)), fd(f), pause(p), onReadable(std::move(on)) {}
    // With the last handle dropped uncancelled: the watch would go on calling nobody.
    ~Paced() {
        source.cancel();
        resting.cancel();
    }

    void watch() {
        const std::lock_guard lock(mutex);
        if (cancelled) return;
        // A weak pointer, so that the stored callback does not keep its own owner alive.
        source = watching.watchReadable(fd, [weak = weak_from_this()] {
            const auto self = weak.lock();
            if (!self || self->cancelled) return;
            // The rest begins before the callback, so a cancel from within `onReadable` also stops
            // the timer. The mutex is free again by then, so that cancel does not deadlock.
            if (self->queue) self->rest();
            self->onReadable();
        });
    }
    void rest() {
        const std::lock_guard lock(mutex);
        source.cancel();
        resting = queue->postAfter(pause, [weak = weak_from_this()] {
            // If a cancel came just before the timer was set, `watch` sees `cancelled` and the
            // cycle ends there.
            if (const auto self = weak.lock()) self->watch();
        });
    }
    void cancel() {
        const std::lock_guard lock(mutex);
        cancelled = true;
        source.cancel();
        resting.cancel();
    }

    ReadableWatching& watching;
    TaskQueue* queue;
    const int fd;
    const double pause;
    const std::function<void()> onReadable;
    std::mutex mutex;
    std::atomic<bool> cancelled{false};
    SourceHandle source;
    TimerHandle resting;
};

} // namespace

SourceHandle watchReadablePaced(ReadableWatching& watching, int fd, double pause, std::function<void()> onReadable) {
    auto paced = std::make_shared<Paced>(watching, fd, pause, std::move(onReadable));
    paced->watch();
    SourceHandle handle = SourceHandle::make();
    // This closure holds the lasting reference to `paced`; without it the object would be
    // destroyed on return and the watch with it.
    handle.state()->removeFromLoop = [paced] { paced->cancel(); };
    return handle;
}

} // namespace velkaro
