#pragma once

#include "Detection/FileCache.hpp"
#include "Detection/Hooks/HookStateFile.hpp"
#include "Detection/ProcessInfo.hpp"
#include "Detection/ReportedState.hpp"
#include "Platform/Clocks.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velkaro {

// The application's side of the hook state folder. Once per detection sample it lists the
// state files, reads those that changed since the last sample, and reports the summary of
// every file whose process is still running. It also cleans the folder: state files of
// processes that are gone, and state files it cannot use, are deleted once they have not
// been modified for `graceTime` seconds, so a file being created for a process the sample
// does not list yet is left alone. A temporary file a writer killed before its rename left
// behind (".<state file name>.tmp-XXXXXX") is deleted once it is `temporaryFileLifetime`
// seconds old; no writer takes that long.
//
// Only files named "<hook agent>-<pid>.json" are ever deleted, and a folder that is not
// owned by the user or that others may write to is not read at all: the folder can be
// redirected through the environment. Never fails; takes no lock (writers replace files
// atomically).
struct HookStateReader {
    struct State {
        std::string agent; // the hook agent name recorded in the file
        ReportedState state = ReportedState::idle;
        Date at = 0;
        std::string path;
        HookStateFile file; // the whole record, for callers that summarise it again
        bool operator==(const State&) const = default;
    };

    static constexpr double defaultGraceTime = 10.0;
    static constexpr double temporaryFileLifetime = 60.0;

    std::filesystem::path directory;
    FileCache<HookStateFile> files;
    double graceTime = defaultGraceTime;
    // How far the system's boot time has moved since this process read its own: start
    // times are the boot time plus ticks, the boot time is derived from the wall clock, and
    // a hook command started after the wall clock was stepped computes its start times from
    // the new one. Asked only when a file names a listed pid with another start time; none
    // means start times are compared as they are.
    std::function<double()> bootTimeShift = nullptr;

    // Creates the folder (and missing parents) with mode 0700; failures are ignored.
    void prepare() const;

    // Process id to the state of its file. A file counts for a process when the snapshot
    // lists its pid with a start time within 1 ms of the file's "start", or of it moved by
    // `bootTimeShift`.
    [[nodiscard]] std::map<std::int32_t, State> states(const std::vector<ProcessInfoRow>& snapshot, Date now,
                                                       double freshness, double workingLimit);

    // Whether `name` has the form the hook command gives its state files:
    // "<hook agent>-<pid>.json" with a known hook agent and a positive decimal pid.
    [[nodiscard]] static bool isStateFileName(std::string_view name);
};

} // namespace velkaro
