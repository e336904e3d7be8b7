// The state hub built from the system's parts on an epoll loop, for end-to-end checks: it
// runs until SIGTERM (which the hub handles: shut-down, then exit status 0) or SIGINT,
// prints "sampled" once the first sample is in, and one line
// whenever whether another application holds the machine awake (as the hub publishes it)
// changes: "otherAppHolds 0" or "1".
#include "App/StateAggregator.hpp"
#include "Platform/EventLoop.hpp"

#include <signal.h>

#include <cstdio>
#include <optional>

int main() {
    using namespace velkaro;
    blockSignals({SIGTERM, SIGINT}); // before any thread starts
    EventLoop loop;
    const auto stop = loop.watchSignals({SIGINT}, [&](int) { loop.stop(); });
    if (!stop) return 1;

    auto hub = StateAggregator::make(AggregatorParts::system(loop, loop), loop, SystemClocks::shared(),
                                     AggregatorEnvironment::system(loop, loop));
    std::optional<bool> printed;
    const auto report = [&] {
        const bool holds = hub->macSleep().otherAppHolds;
        if (printed == holds) return;
        printed = holds;
        std::printf("otherAppHolds %d\n", holds ? 1 : 0);
        std::fflush(stdout);
    };
    // Announced before the store: read the value on the next turn.
    hub->objectWillChange().subscribe([&] { loop.post(report); });
    loop.post(report);
    bool sampled = false;
    hub->engine().framePublisher().subscribe([&](const std::optional<EvidenceFrame>&) {
        if (sampled) return;
        sampled = true;
        std::printf("sampled\n");
        std::fflush(stdout);
    });
    const bool ran = loop.run();
    hub.reset(); // releases the locks before the loop goes
    return ran ? 0 : 1;
}
