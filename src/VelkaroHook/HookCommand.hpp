#pragma once

#include "Detection/AgentCatalog.hpp"
#include "Detection/ProcessInfo.hpp"
#include "Platform/Clocks.hpp"
#include "Platform/Places.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// The hook command: an agent runs `VelkaroHook <hook agent> <event> [v=<n>]` once per hook
// event with the event's JSON on standard input. The command finds the agent process among
// its ancestors and records the event in that process's hook state file. It prints nothing
// and always exits with status 0.
struct HookCommand {
    // Reads one process's row; nothing when the process is gone or unreadable.
    using RowReader = std::function<std::optional<ProcessInfoRow>(std::int32_t pid)>;

    static constexpr std::size_t inputLimit = 65536;
    static constexpr double inputWait = 1.0;  // for the first bytes
    static constexpr double inputQuiet = 0.2; // for each further read
    static constexpr double inputTotal = 2.0; // for the whole input
    static constexpr std::size_t maxAncestors = 24;
    static constexpr int lockRetries = 50; // 2 ms apart: about 100 ms

    // Reads `fd` until end of input, an error, or a deadline on the monotonic clock: the
    // first bytes must come within `wait` seconds, each later read within `quiet` seconds of
    // the one before, and reading stops `total` seconds after it began. Keeps at most
    // `limit` bytes; bytes beyond it are read and dropped.
    [[nodiscard]] static std::string readInput(int fd, std::size_t limit, double wait, double quiet,
                                               double total);

    // The ancestors of `pid`, nearest first: at most 24 rows, never `pid` itself nor pid 1;
    // stops at an unreadable row or a loop, and after the first row for which `last` holds.
    [[nodiscard]] static std::vector<ProcessInfoRow>
    ancestors(std::int32_t pid, const RowReader& row,
              const std::function<bool(const ProcessInfoRow&)>& last = nullptr);

    // Whether the catalog decides at `row` which agent a hook runs under: it recognises the
    // process in a role other than `helper`.
    [[nodiscard]] static bool decides(const ProcessInfoRow& row, const AgentCatalog& catalog);

    // The nearest ancestor that the catalog recognises in a role other than `helper`, when
    // it belongs to `hookAgent`; nothing when it is another agent's process or there is none.
    [[nodiscard]] static std::optional<ProcessInfoRow> agentProcess(const std::vector<ProcessInfoRow>& chain,
                                                                    std::string_view hookAgent,
                                                                    const AgentCatalog& catalog);

    // Records one event in the state file of the agent process found in `chain`, holding the
    // folder's lock ".lock" while it reads, updates and replaces the file; a lock not had
    // after `retries` further tries 2 ms apart is gone without. `boot` is the boot time the
    // rows' start times were computed from: with it, the process's record is still found
    // after the wall clock was stepped. Writes nothing into a folder that is not private
    // to the effective user, and never through a symbolic link in it; no folder owned by
    // another user may be on the way to it (root run with that user's HOME leaves the home
    // as it is), folders missing on the way are made only with `makeFolders` and after
    // what is above them was checked, and every file is named relative to the folder
    // checked, so that a path turned elsewhere afterwards moves no write. True when the
    // file was written or removed; false when the event was not recorded.
    static bool record(const std::string& agent, const std::string& event, std::string_view input,
                       const std::vector<ProcessInfoRow>& chain, const std::filesystem::path& directory,
                       Date now, int retries = lockRetries, std::optional<double> boot = std::nullopt,
                       bool makeFolders = true);

    // The whole command after the entry point has set the process up: `arguments` with the
    // program name first. Reads standard input only for a known hook agent; the event time
    // is the command's own start time from its row, else the wall clock. Makes folders on
    // the way to the state folder only when HOME is a folder of the effective user's own:
    // never when another user owns it or it does not exist.
    static void run(const std::vector<std::string_view>& arguments, const RowReader& row,
                    const EnvironmentLookup& environment, const Clocks& clocks);
};

} // namespace velkaro
