#pragma once

#include "Platform/Queue.hpp"

#include <functional>

namespace velkaro {

// Watches `fd` as `watching.watchReadable` does, but calls `onReadable` at most once per
// `pause` seconds: after each call the watch rests that long, so that a peer that keeps
// sending (another X client's storm of events that every client is sent) wakes the thread a
// few times a second rather than at each message; what comes meanwhile waits in the socket.
// The first message after a quiet spell is read at once. `watching` must also run tasks
// (every loop of the application does, the toolkit's and the X threads' alike); where it does
// not, the watch is not paced. Cancelling the handle ends the watch and its rest.
[[nodiscard]] SourceHandle watchReadablePaced(ReadableWatching& watching, int fd, double pause,
                                              std::function<void()> onReadable);

} // namespace velkaro
