// A process that claims the single instance the way the application does, for the tests
// that start several copies. It writes "running" once it is the running copy and
// "ShowPreferences" for each hand-over it receives ("Activate" for each reopen), and ends with status 0 on SIGTERM.
#include "App/SingleInstance.hpp"
#include "Platform/EventLoop.hpp"

#include <signal.h>
#include <unistd.h>

#include <string_view>

namespace {

void say(std::string_view line) {
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
}

} // namespace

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
