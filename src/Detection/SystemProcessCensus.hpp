#pragma once

#include "Detection/ProcessCensus.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velkaro {

// The process census over a procfs tree (/proc, or a folder shaped like it in tests).
//
// Per process it reads `<pid>/stat` (parent, groups, terminal, state, CPU time, start
// time, short name); `<pid>/io` (logical bytes written) only for the rows `addCounters`
// is asked for, since a second file per process would double the cost of a sample and
// only agents' rows use it; `<pid>/exe` and
// `<pid>/cmdline`, the expensive reads, only once per process image: a process keeps its
// cached path and arguments while its pid, start time, short name (`comm`) and stack
// start stay the same. The stack start comes free with the stat line and moves with every
// exec, so a program that runs a new image under the same short name (a shell's
// `exec -a`, a forked child before its exec) is read afresh too; where the kernel hides it
// (processes the user may not trace) it is 0 and the short name alone tells images apart.
// Energy, instruction and wake-up counters do not exist here and stay absent.
//
// A process belongs to the user when its effective uid equals the application's real uid.
// The effective uid is the owner of the `<pid>` directory: the kernel keeps that directory
// owned by the effective uid even for processes that made themselves non-dumpable (whose
// files inside it it hands to root), and reading it costs one stat of a path, where the
// `status` file would be a second file formatted on every read. It is read for a process
// the cache does not hold and for each new image, not again while a process of the user
// runs the image it was listed with: without privileges a process takes another effective
// uid only by running a set-user-ID program, which is a new image. (A set-user-ID program
// that gives up its privileges for a while and later takes them back, without an exec,
// stays listed meanwhile.)
//
// Start times are the boot time plus `starttime` ÷ CLK_TCK. The boot time is read once per
// process run and root, so every start time of the run comes from the same base. It is
// `btime` of `<root>/stat`, which has whole seconds only, refined to sub-second precision
// by the clocks (CLOCK_REALTIME minus CLOCK_BOOTTIME, read together) when the two agree, as
// they do for the system's own procfs: start times then match the wall clock, and those the
// hook command computes the same way differ by microseconds at most.
class SystemProcessCensus final : public ProcessCensusing {
  public:
    explicit SystemProcessCensus(std::filesystem::path procRoot = "/proc");

    // The user's live processes in pid order; nothing when the process table cannot be
    // read. Zombies, kernel threads, pid 0 and processes of other effective users are left
    // out; so is a process that vanishes while it is read.
    [[nodiscard]] std::optional<std::vector<ProcessInfoRow>> snapshot() override;
    // Reads `logicalWriteBytes` of each row; a row whose process has gone keeps it absent.
    void addCounters(std::span<ProcessInfoRow> rows) override;

    // One process of any user, read afresh: no cache, no lock, no user filter. `uid` is
    // its effective uid, `cpuTime` 0 and every counter absent. Nothing when the process
    // does not exist, is a zombie or a kernel thread.
    [[nodiscard]] static std::optional<ProcessInfoRow> row(std::int32_t pid,
                                                           const std::filesystem::path& procRoot = "/proc");

    // The boot time as the system states it now minus the one this process read first (and
    // computes every start time from); 0 when either cannot be read. It moves when the wall
    // clock is stepped.
    [[nodiscard]] static double bootTimeShift(const std::filesystem::path& procRoot = "/proc");
    // The boot time this process computes every start time from; nothing when unreadable.
    [[nodiscard]] static std::optional<double> bootTime(const std::filesystem::path& procRoot = "/proc");

    // What one `<pid>/stat` line says.
    struct Stat {
        std::int32_t pid = 0;
        std::string name; // `comm`: may hold blanks and parentheses
        char state = '?';
        std::int32_t ppid = 0;
        std::int32_t pgid = 0;
        std::int32_t ttyNumber = 0; // 0: no controlling terminal
        std::int32_t tpgid = -1;
        std::uint32_t flags = 0;
        std::uint64_t userTicks = 0;
        std::uint64_t systemTicks = 0;
        std::uint64_t startTicks = 0; // since boot
        std::uint64_t stackStart = 0; // moves with every exec; 0 where the kernel hides it
        // The ticks of the children it waited for, and of theirs.
        std::uint64_t childUserTicks = 0;
        std::uint64_t childSystemTicks = 0;
        bool operator==(const Stat&) const = default;
    };
    // The length of a tick of `Stat`'s times, in seconds.
    [[nodiscard]] static double tickSeconds();

    // Parsers of the procfs texts; pure functions.
    // A stat line; nothing when it is truncated or malformed.
    [[nodiscard]] static std::optional<Stat> parseStat(std::string_view text);
    // `cmdline`: NUL-separated arguments, trailing empty pieces dropped, UTF-8 repaired.
    [[nodiscard]] static std::vector<std::string> parseCommandLine(std::string_view text);
    // The `wchar` line of `io`.
    [[nodiscard]] static std::optional<std::uint64_t> parseWrittenBytes(std::string_view text);
    // The `btime` line of the system-wide `stat`.
    [[nodiscard]] static std::optional<double> parseBootTime(std::string_view text);
    // The target of an `exe` link without the " (deleted)" the kernel appends once the
    // file was replaced (an agent that updated itself), UTF-8 repaired.
    [[nodiscard]] static std::string executablePath(std::string_view linkTarget);

  private:
    struct Image {
        double startTime = 0;
        std::string name;
        std::uint64_t stackStart = 0;
        std::string executablePath;
        std::vector<std::string> arguments;
    };

    std::filesystem::path procRoot_;
    std::mutex lock_;                                // held for the whole of `snapshot()`
    std::unordered_map<std::int32_t, Image> images_; // by pid
};

} // namespace velkaro
