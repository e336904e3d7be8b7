#include "Detection/SystemProcessCensus.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/Text.hpp"
#include "Platform/UniqueDir.hpp"
#include "Platform/UniqueFd.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace velkaro {
namespace {

constexpr std::uint32_t kernelThreadFlag = 0x00200000; // PF_KTHREAD
constexpr std::size_t maxSystemStatBytes = 4 << 20;
constexpr std::size_t defaultArgumentLimit = 0x100000;

long clockTicksPerSecond() {
    static const long ticks = [] {
        const long value = ::sysconf(_SC_CLK_TCK);
        return value > 0 ? value : 100;
    }();
    return ticks;
}

// The most argument bytes a process can have; the bound of a `cmdline` read.
std::size_t argumentLimit() {
    static const std::size_t limit = [] {
        const long value = ::sysconf(_SC_ARG_MAX);
        return value > 0 ? static_cast<std::size_t>(value) : defaultArgumentLimit;
    }();
    return limit;
}

// The wall clock's reading at boot, to the nanosecond: CLOCK_REALTIME minus CLOCK_BOOTTIME
// (the clock start times count from), taken from the closest of a few pairs of reads.
std::optional<double> clockBootTime() {
    const auto seconds = [](const timespec& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    std::optional<double> best;
    double bestGap = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        timespec before{}, boot{}, after{};
        if (::clock_gettime(CLOCK_REALTIME, &before) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 ||
            ::clock_gettime(CLOCK_REALTIME, &after) != 0)
            return std::nullopt;
        const double gap = seconds(after) - seconds(before);
        if (best && gap >= bestGap) continue;
        bestGap = gap;
        best = (seconds(before) + seconds(after)) / 2 - seconds(boot);
    }
    return best;
}

// The boot time the procfs at `root` states now: its `btime` (whole seconds), refined by
// the clocks when they agree with it, which they do for the running system's own procfs.
std::optional<double> currentBootTime(const std::filesystem::path& root) {
    const auto text = readSmallFile(root / "stat", maxSystemStatBytes);
    if (!text) return std::nullopt;
    const auto stated = SystemProcessCensus::parseBootTime(*text);
    if (!stated) return std::nullopt;
    const auto precise = clockBootTime();
    if (precise && std::fabs(*precise - (*stated + 0.5)) <= 1.0) return precise;
    return stated;
}

// The boot time of the procfs at `root`, read once per process run and root: a later read
// could differ after the wall clock was stepped, and start times of one run must not.
std::optional<double> firstBootTime(const std::filesystem::path& root) {
    static std::mutex mutex;
    static std::map<std::string, double> known;
    const std::lock_guard guard(mutex);
    if (const auto found = known.find(root.native()); found != known.end()) return found->second;
    const auto value = currentBootTime(root);
    if (value) known.emplace(root.native(), *value); // a failed read is tried again next time
    return value;
}

double startTimeOf(double boot, std::uint64_t startTicks) {
    return boot + static_cast<double>(startTicks) / static_cast<double>(clockTicksPerSecond());
}

// "<pid>/<file>" (or "<pid>" without a file) in a fixed buffer.
class PidPath {
  public:
    PidPath(std::int32_t pid, std::string_view file) {
        char* end = std::to_chars(buffer_.data(), buffer_.data() + 16, pid).ptr;
        if (!file.empty()) {
            *end++ = '/';
            end = std::copy(file.begin(), file.end(), end);
        }
        *end = '\0';
    }
    [[nodiscard]] const char* c_str() const { return buffer_.data(); }

  private:
    std::array<char, 48> buffer_{};
};

// Reads the whole of what `openat(dir, path)` gives into `buffer`, at most `limit` bytes.
// `buffer` keeps its room from one call to the next.
bool readAt(int dir, const PidPath& path, std::string& buffer, std::size_t limit) {
    UniqueFd fd(::openat(dir, path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    buffer.resize(std::min(std::max<std::size_t>(buffer.capacity(), 4096), limit));
    std::size_t used = 0;
    for (;;) {
        if (used == buffer.size()) {
            if (buffer.size() >= limit) break;
            buffer.resize(std::min(buffer.size() * 2, limit));
        }
        const ssize_t n = ::read(fd.get(), buffer.data() + used, buffer.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            buffer.clear();
            return false;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    buffer.resize(used);
    return true;
}

// A small file (stat, io) read into a stack buffer. procfs hands over such a file whole in
// one read, so a read that leaves room in the buffer ends it; only a full buffer is read on.
template <std::size_t N>
std::optional<std::string_view> readSmall(int dir, const PidPath& path, std::array<char, N>& buffer) {
    UniqueFd fd(::openat(dir, path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    std::size_t used = 0;
    while (used < buffer.size()) {
        const ssize_t n = ::read(fd.get(), buffer.data() + used, buffer.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
        if (used < buffer.size()) break;
    }
    return std::string_view(buffer.data(), used);
}

// The reads of one process under an open procfs root.
class ProcessReader {
  public:
    explicit ProcessReader(int root) : root_(root) {}

    // The effective uid: the owner of the process's directory.
    [[nodiscard]] std::optional<uid_t> owner(std::int32_t pid) const {
        struct stat info {};
        if (::fstatat(root_, PidPath(pid, {}).c_str(), &info, 0) != 0) return std::nullopt;
        return info.st_uid;
    }

    [[nodiscard]] std::optional<SystemProcessCensus::Stat> stat(std::int32_t pid) const {
        std::array<char, 2048> buffer;
        const auto text = readSmall(root_, PidPath(pid, "stat"), buffer);
        if (!text) return std::nullopt;
        auto parsed = SystemProcessCensus::parseStat(*text);
        if (!parsed || parsed->pid != pid) return std::nullopt;
        return parsed;
    }

    // Nothing when the process has gone (or is a kernel thread, which has no executable).
    // A process of the user that made itself non-dumpable refuses to show its executable
    // (EACCES): it keeps an empty path, so that it can still be matched by its arguments.
    [[nodiscard]] std::optional<std::string> executablePath(std::int32_t pid) const {
        std::array<char, 4096> buffer;
        const ssize_t n = ::readlinkat(root_, PidPath(pid, "exe").c_str(), buffer.data(), buffer.size());
        if (n < 0 && errno != ENOENT && errno != ESRCH) return std::string();
        if (n < 1) return std::nullopt;
        return SystemProcessCensus::executablePath(
            std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }

    // The argument vector; empty when it cannot be read. `buffer` is reused across calls.
    [[nodiscard]] std::vector<std::string> arguments(std::int32_t pid, std::string& buffer) const {
        if (!readAt(root_, PidPath(pid, "cmdline"), buffer, argumentLimit())) return {};
        return SystemProcessCensus::parseCommandLine(buffer);
    }

    [[nodiscard]] std::optional<std::uint64_t> writtenBytes(std::int32_t pid) const {
        std::array<char, 512> buffer;
        const auto text = readSmall(root_, PidPath(pid, "io"), buffer);
        if (!text) return std::nullopt;
        return SystemProcessCensus::parseWrittenBytes(*text);
    }

  private:
    int root_;
};

bool isListed(const SystemProcessCensus::Stat& stat) {
    return stat.state != 'Z' && (stat.flags & kernelThreadFlag) == 0;
}

ProcessInfoRow rowOf(const SystemProcessCensus::Stat& stat, double startTime, uid_t uid) {
    ProcessInfoRow row;
    row.pid = stat.pid;
    row.ppid = stat.ppid;
    row.startTime = startTime;
    row.uid = uid;
    row.tty = stat.ttyNumber == 0 ? -1 : stat.ttyNumber;
    row.pgid = stat.pgid;
    row.tpgid = stat.tpgid;
    return row;
}

UniqueDir openDirectory(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (!dir) ::close(fd);
    return UniqueDir(dir);
}

// The pids listed under the root, ascending (the kernel's own order).
std::vector<std::int32_t> listPids(DIR* dir) {
    std::vector<std::int32_t> pids;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        std::int32_t pid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc() || end != name.data() + name.size()) continue; // not a process
        pids.push_back(pid);
    }
    std::ranges::sort(pids);
    return pids;
}

// Splits off the next blank-separated field of a stat line.
std::string_view nextField(std::string_view& text) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(start);
    const std::size_t end = std::min(text.find_first_of(" \n"), text.size());
    const std::string_view field = text.substr(0, end);
    text.remove_prefix(end);
    return field;
}

template <class T> bool parseNumber(std::string_view text, T& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// What follows `key` on the first line of `text` that starts with it; nothing when no line does.
std::optional<std::string_view> afterKey(std::string_view text, std::string_view key) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.starts_with(key)) return line.substr(key.size());
    }
    return std::nullopt;
}

} // namespace

SystemProcessCensus::SystemProcessCensus(std::filesystem::path procRoot) : procRoot_(std::move(procRoot)) {}

std::optional<std::vector<ProcessInfoRow>> SystemProcessCensus::snapshot() {
    const std::lock_guard guard(lock_);
    const uid_t uid = ::getuid();
    const auto boot = bootTime(procRoot_);
    if (!boot) return std::nullopt;
    const UniqueDir dir = openDirectory(procRoot_);
    if (!dir) return std::nullopt;
    const std::vector<std::int32_t> pids = listPids(dir.get());
    if (pids.empty()) return std::nullopt;

    const ProcessReader reader(::dirfd(dir.get()));
    std::vector<ProcessInfoRow> rows;
    rows.reserve(pids.size());
    std::unordered_map<std::int32_t, Image> images;
    images.reserve(images_.size());
    std::string argumentBuffer; // grown on the first image read of this pass, then reused

    for (const std::int32_t pid : pids) {
        if (pid < 1) continue; // the kernel's own
        // The owner is checked before anything else is read of a pid the cache does not
        // know, and again for every new image of one it knows.
        auto cached = images_.extract(pid);
        if (cached.empty() && reader.owner(pid) != uid) continue;
        const auto stat = reader.stat(pid);
        if (!stat || !isListed(*stat)) continue;
        const double startTime = startTimeOf(*boot, stat->startTicks);

        // Path and arguments are read once per image: a new start time is another
        // process, a new short name or stack start another image of the same one.
        const Image* image = nullptr;
        Image fresh;
        if (!cached.empty() && cached.mapped().startTime == startTime && cached.mapped().name == stat->name &&
            cached.mapped().stackStart == stat->stackStart) {
            image = &images.insert(std::move(cached)).position->second;
        } else {
            if (!cached.empty() && reader.owner(pid) != uid) continue;
            auto path = reader.executablePath(pid);
            if (!path) continue; // gone meanwhile
            fresh = Image{startTime, stat->name, stat->stackStart, std::move(*path),
                          reader.arguments(pid, argumentBuffer)};
            // A process caught in the middle of an exec already has its new name and stack
            // but not yet its arguments: such an image is read again next time.
            image = fresh.arguments.empty() ? &fresh
                                            : &images.insert_or_assign(pid, std::move(fresh)).first->second;
        }

        ProcessInfoRow row = rowOf(*stat, startTime, uid);
        row.executablePath = image->executablePath;
        row.arguments = image->arguments;
        row.cpuTime = static_cast<double>(stat->userTicks + stat->systemTicks) /
                      static_cast<double>(clockTicksPerSecond());
        rows.push_back(std::move(row));
    }
    images_ = std::move(images);
    return rows;
}

double SystemProcessCensus::bootTimeShift(const std::filesystem::path& procRoot) {
    const auto first = firstBootTime(procRoot);
    const auto now = currentBootTime(procRoot);
    if (!first || !now) return 0;
    return *now - *first;
}

std::optional<double> SystemProcessCensus::bootTime(const std::filesystem::path& procRoot) {
    return firstBootTime(procRoot);
}

void SystemProcessCensus::addCounters(std::span<ProcessInfoRow> rows) {
    if (rows.empty()) return;
    const UniqueFd root(::open(procRoot_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return;
    const ProcessReader reader(root.get());
    for (auto& row : rows) row.logicalWriteBytes = reader.writtenBytes(row.pid);
}

std::optional<ProcessInfoRow> SystemProcessCensus::row(std::int32_t pid,
                                                       const std::filesystem::path& procRoot) {
    if (pid < 1) return std::nullopt;
    const auto boot = bootTime(procRoot);
    if (!boot) return std::nullopt;
    const UniqueFd root(::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return std::nullopt;
    const ProcessReader reader(root.get());
    const auto owner = reader.owner(pid);
    if (!owner) return std::nullopt;
    const auto stat = reader.stat(pid);
    if (!stat || !isListed(*stat)) return std::nullopt;
    auto path = reader.executablePath(pid);
    if (!path) return std::nullopt;

    ProcessInfoRow row = rowOf(*stat, startTimeOf(*boot, stat->startTicks), *owner);
    row.executablePath = std::move(*path);
    std::string buffer;
    row.arguments = reader.arguments(pid, buffer);
    return row;
}

double SystemProcessCensus::tickSeconds() { return 1.0 / static_cast<double>(clockTicksPerSecond()); }

std::optional<SystemProcessCensus::Stat> SystemProcessCensus::parseStat(std::string_view text) {
    // "<pid> (<comm>) <state> <ppid> ...": the name may hold blanks and parentheses, so it
    // runs from the first "(" to the last ")".
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;

    Stat stat;
    std::string_view pidText = text.substr(0, open);
    while (!pidText.empty() && pidText.back() == ' ')
        pidText.remove_suffix(1);
    if (!parseNumber(pidText, stat.pid)) return std::nullopt;
    stat.name = std::string(text.substr(open + 1, close - open - 1));

    std::string_view rest = text.substr(close + 1);
    // Fields after the name, counted from 0: state, ppid, pgrp, session, tty_nr, tpgid,
    // flags, minflt, cminflt, majflt, cmajflt, utime, stime, cutime, cstime, priority,
    // nice, num_threads, itrealvalue, starttime, vsize, rss, rsslim, startcode, endcode,
    // startstack.
    std::array<std::string_view, 26> fields;
    for (auto& field : fields) {
        field = nextField(rest);
        if (field.empty()) return std::nullopt; // truncated
    }
    if (fields[0].size() != 1) return std::nullopt;
    stat.state = fields[0][0];
    std::int32_t session = 0;
    const bool ok = parseNumber(fields[1], stat.ppid) && parseNumber(fields[2], stat.pgid) &&
                    parseNumber(fields[3], session) && parseNumber(fields[4], stat.ttyNumber) &&
                    parseNumber(fields[5], stat.tpgid) && parseNumber(fields[6], stat.flags) &&
                    parseNumber(fields[11], stat.userTicks) && parseNumber(fields[12], stat.systemTicks) &&
                    parseNumber(fields[13], stat.childUserTicks) && parseNumber(fields[14], stat.childSystemTicks) &&
                    parseNumber(fields[19], stat.startTicks) && parseNumber(fields[25], stat.stackStart);
    if (!ok) return std::nullopt;
    return stat;
}

std::vector<std::string> SystemProcessCensus::parseCommandLine(std::string_view text) {
    while (!text.empty() && text.back() == '\0')
        text.remove_suffix(1);
    std::vector<std::string> arguments;
    if (text.empty()) return arguments;
    for (;;) {
        const std::size_t end = text.find('\0');
        arguments.push_back(repairUTF8(text.substr(0, end)));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return arguments;
}

std::optional<std::uint64_t> SystemProcessCensus::parseWrittenBytes(std::string_view text) {
    auto field = afterKey(text, /*key=*/"wchar:");
    if (!field) return std::nullopt;
    while (!field->empty() && field->front() == ' ')
        field->remove_prefix(1);
    std::uint64_t value = 0;
    if (!parseNumber(*field, value)) return std::nullopt;
    return value;
}

std::optional<double> SystemProcessCensus::parseBootTime(std::string_view text) {
    const auto field = afterKey(text, /*key=*/"btime ");
    std::int64_t seconds = 0;
    if (!field || !parseNumber(*field, seconds) || seconds <= 0) return std::nullopt;
    return static_cast<double>(seconds);
}

std::string SystemProcessCensus::executablePath(std::string_view linkTarget) {
    constexpr std::string_view deleted = " (deleted)";
    if (linkTarget.ends_with(deleted)) linkTarget.remove_suffix(deleted.size());
    return repairUTF8(linkTarget);
}

} // namespace velkaro
