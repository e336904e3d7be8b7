// A process that claims the single instance the way the application does, for the tests
// that start several copies. It writes "pause" for each pause between two tries of its
// claim, "running" once it is the running copy and "ShowPreferences" for each hand-over
// it receives ("Activate" for each reopen), and ends with status 0 on SIGTERM. With
// PROBE_STOP_AT_FIRST_PAUSE set it stops itself (SIGSTOP) at its first pause, once it has
// said so, so that a test acts while it waits in an order no load can change. Its bus calls
// may take as long as the tests' hang guard: a busy machine's bus that answers later than
// the application's limit would otherwise end its claim another way.
#include "App/SingleInstance.hpp"
#include "Platform/EventLoop.hpp"
#include "Support/HangGuard.hpp"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <string_view>

namespace {

void say(std::string_view line) {
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
}

} // namespace

// The claim pauses between its tries here, and nowhere else in this program.
extern "C" int nanosleep(const timespec* request, timespec* remaining) {
    say("pause\n");
    static bool stopped = false;
    if (!stopped && std::getenv("PROBE_STOP_AT_FIRST_PAUSE")) {
        stopped = true;
        ::raise(SIGSTOP);
    }
    const int error = ::clock_nanosleep(CLOCK_MONOTONIC, 0, request, remaining);
    if (error == 0) return 0;
    errno = error;
    return -1;
}

int main() {
    velkaro::blockSignals({SIGTERM});
    auto places = velkaro::SingleInstance::current();
    places.callSeconds = velkaro::testing::hangGuardSeconds;
    auto instance = velkaro::SingleInstance::claim(places);
    if (!instance) return 0;
    velkaro::EventLoop loop;
    instance->serve(loop, loop);
    instance->onShowPreferences([] { say("ShowPreferences\n"); });
    instance->onActivate([] { say("Activate\n"); });
    auto terminate = loop.watchSignals({SIGTERM}, [&](int) { loop.stop(); });
    say("running\n");
    loop.run();
    instance.reset(); // before the loop it is served on
    return 0;
}
