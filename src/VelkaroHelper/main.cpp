// VelkaroHelper: the privileged daemon that owns the system sleep flag for the
// application. The service manager starts it as root on the first connection to its
// socket; by hand or in tests it binds the socket it is given.
//
// Options (the production values are the defaults; only the root-owned unit starts the
// helper with privileges, so the options are as trusted as the unit):
//   --socket PATH               the socket to bind when none is handed over
//   --state-folder PATH         the folder of the marker file
//   --accepted-executable PATH  the only executable whose processes are served (a filter:
//                               each peer's uid must also be one polkit lets hold the lid
//                               switch)
//   --watchdog-seconds N        the grace after the last set or heartbeat
//   --retire-wait-seconds N     how long a retire's connection waits at most for its peer
//                               to close before the helper closes it
//   --logind-seconds N          how long a read or a set of the flag waits at most for the
//                               login manager
#include "Platform/EventLoop.hpp"
#include "Platform/JournalLogSink.hpp"
#include "Platform/Log.hpp"
#include "Power/HelperPeer.hpp"
#include "VelkaroHelper/HelperCore.hpp"
#include "VelkaroHelper/HelperService.hpp"
#include "VelkaroHelper/PeerAuthority.hpp"
#include "VelkaroHelper/SystemSleepFlag.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

using namespace velkaro;

struct Options {
    std::filesystem::path socket = SleepFlagHelper::socketPath;
    std::filesystem::path stateFolder = SleepFlagHelper::stateFolder;
    std::filesystem::path acceptedExecutable = ApplicationPeerRequirement::production().executable();
    double watchdogSeconds = 60;
    double retireWaitSeconds = HelperService::defaultRetireWaitSeconds;
    double logindSeconds = SystemSleepFlag::defaultWaitSeconds;
};

std::optional<double> positiveNumber(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(value > 0) || value > 86400) return std::nullopt;
    return value;
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const std::string value = argv[++i];
        if (name == "--socket") {
            options.socket = value;
        } else if (name == "--state-folder") {
            options.stateFolder = value;
        } else if (name == "--accepted-executable") {
            options.acceptedExecutable = value;
        } else if (name == "--watchdog-seconds") {
            const auto seconds = positiveNumber(value);
            if (!seconds) return std::nullopt;
            options.watchdogSeconds = *seconds;
        } else if (name == "--retire-wait-seconds") {
            const auto seconds = positiveNumber(value);
            if (!seconds) return std::nullopt;
            options.retireWaitSeconds = *seconds;
        } else if (name == "--logind-seconds") {
            const auto seconds = positiveNumber(value);
            if (!seconds) return std::nullopt;
            options.logindSeconds = *seconds;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::fputs("usage: VelkaroHelper [--socket PATH] [--state-folder PATH] [--accepted-executable PATH] "
                   "[--watchdog-seconds N] [--retire-wait-seconds N] [--logind-seconds N]\n",
                   stderr);
        return 2;
    }
    blockSignals({SIGTERM});
    setLogSink(JournalLogSink::makeDefault());
    const Logger serviceLog("HelperService", std::string(helperSubsystem));

    EventLoop loop("com.velkaro.app.helper");
    SystemSleepFlag flag(Logger("SystemSleepFlag", std::string(helperSubsystem)), /*busAddress=*/{}, &loop, &loop,
                         options->logindSeconds);
    MarkerFile marker(options->stateFolder);
    HelperCore core(flag, marker, options->watchdogSeconds);
    PolkitAuthority authority(loop, loop);
    int exitStatus = 0;
    // The executable's owner must be root, or the helper's own user when it runs
    // without privileges (by hand, in tests): never anyone with fewer rights than it.
    HelperService service(loop, core, ApplicationPeerRequirement(options->acceptedExecutable, ::geteuid()),
                          authority, [&](int status) {
                              exitStatus = status;
                              loop.stop();
                          },
                          options->retireWaitSeconds);

    auto listening = HelperService::listeningSocket(options->socket);
    if (!listening) {
        serviceLog.error("no socket: " + listening.error());
        return 1;
    }
    if (!service.exitOnTermination()) {
        serviceLog.error("cannot watch SIGTERM");
        return 1;
    }
    loop.post([&] {
        service.start();
        service.listen(std::move(*listening));
    });
    if (!loop.run()) {
        serviceLog.error("the event loop could not be set up");
        return 1;
    }
    return exitStatus;
}
