/*
 * Connects HookCommand::run to the real /proc, environment and system clocks; once run returns,
 * the exit status is 0 whatever was recorded.
 */
#include "Detection/SystemProcessCensus.hpp"
#include "VelkaroHook/HookCommand.hpp"

#include <csignal>

int main(int argc, char** argv) {
    using namespace velkaro;
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string_view> arguments(argv, argv + argc);
    HookCommand::run(
        arguments, [](std::int32_t pid) { return SystemProcessCensus::row(pid, "/proc"); },
        processEnvironment(), SystemClocks::shared());
    return 0;
}
