// A process that claims the single instance the way the application does, for the tests
// that start several copies. It writes "pause" for each pause between two tries of its
// claim, "running" once it is the running copy and "ShowPreferences" for each hand-over
// it receives ("Activate" for each reopen), and ends with status 0 on SIGTERM.
#include "App/SingleInstance.hpp"
#include "Platform/EventLoop.hpp"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <string_view>

namespace {

void say(std::string_view line) {
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
}

} // namespace

// The claim pauses between its tries here, and nowhere else in this program.
extern "C" int nanosleep(const timespec* request, timespec* remaining) {
    say("pause\n");
    const int error = ::clock_nanosleep(CLOCK_MONOTONIC, 0, request, remaining);
    if (error == 0) return 0;
    errno = error;
    return -1;
}

int main() {
    velkaro::blockSignals({SIGTERM});
    auto instance = velkaro::SingleInstance::claim(velkaro::SingleInstance::current());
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
