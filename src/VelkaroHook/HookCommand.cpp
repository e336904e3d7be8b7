#include "VelkaroHook/HookCommand.hpp"

#include "Detection/Hooks/HookEvents.hpp"
#include "Detection/Hooks/HookStateFile.hpp"
#include "Detection/SystemProcessCensus.hpp"
#include "Platform/Clocks.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/UniqueFd.hpp"
#include "VelkaroHook/HookInput.hpp"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace velkaro {
namespace {

constexpr std::size_t readChunk = 16384;
constexpr useconds_t lockRetryMicroseconds = 2000;
constexpr std::size_t maxStateFileBytes = 1 << 20;
constexpr double sameStartTolerance = 0.001;

std::int64_t nanoseconds(double seconds) {
    if (!(seconds > 0)) return 0;
    if (seconds > 1e9) return static_cast<std::int64_t>(1e18);
    return static_cast<std::int64_t>(seconds * 1e9);
}

// The folder's writer lock: an exclusive flock on its ".lock", waited for about 100 ms. A
// lock that cannot be had leaves the writer to go on without it.
class DirectoryLock {
  public:
    DirectoryLock(const OpenFolder& folder, int retries)
        : fd_(::openat(folder.fd(), ".lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600)) {
        if (!fd_.valid()) return;
        for (int attempt = 0; attempt <= retries; ++attempt) {
            if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
                locked_ = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) return;
            if (attempt < retries) ::usleep(lockRetryMicroseconds);
        }
    }
    ~DirectoryLock() {
        if (locked_) ::flock(fd_.get(), LOCK_UN);
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

  private:
    UniqueFd fd_;
    bool locked_ = false;
};

std::optional<std::string> sessionID(const HookFields& fields) {
    for (const auto key : HookInput::sessionKeys) {
        const auto found = fields.find(key);
        if (found != fields.end() && !found->second.empty()) return found->second;
    }
    return std::nullopt;
}

std::optional<std::string> field(const HookFields& fields, std::string_view key) {
    const auto found = fields.find(key);
    if (found == fields.end()) return std::nullopt;
    return found->second;
}

// The record in the file `name` of `folder` when it belongs to this very process, else a new
// one. `boot` is the boot time the process's start time was computed from.
HookStateFile currentRecord(const OpenFolder& folder, const std::string& name, const std::string& agent,
                            const ProcessInfoRow& process, std::optional<double> boot) {
    HookStateFile fresh;
    fresh.agent = agent;
    fresh.pid = process.pid;
    fresh.start = process.startTime;
    fresh.boot = boot;
    const auto bytes = readSmallFile(folder, name, maxStateFileBytes);
    if (!bytes) return fresh;
    auto decoded = HookStateFile::decode(*bytes);
    if (!decoded || decoded->v != 1) return fresh; // unreadable, or another version
    if (std::fabs(decoded->start - process.startTime) <= sameStartTolerance) return std::move(*decoded);
    // Written before the wall clock was stepped: the same time since boot is the same process,
    // now stated in the current boot time. Otherwise an earlier process with the same pid.
    if (!boot || !decoded->boot ||
        !(std::fabs((decoded->start - *decoded->boot) - (process.startTime - *boot)) <= sameStartTolerance))
        return fresh;
    decoded->start = process.startTime;
    decoded->boot = boot;
    return std::move(*decoded);
}

} // namespace

std::string HookCommand::readInput(int fd, std::size_t limit, double wait, double quiet, double total) {
    std::string kept;
    const std::int64_t start = awakeNanoseconds();
    const std::int64_t hardEnd = start + nanoseconds(total);
    std::int64_t deadline = std::min(hardEnd, start + nanoseconds(wait));
    char buffer[readChunk];
    for (std::int64_t now = start; now < deadline; now = awakeNanoseconds()) {
        pollfd descriptor{fd, POLLIN, 0};
        const auto timeout =
            static_cast<int>(std::min<std::int64_t>((deadline - now) / 1'000'000 + 1, 1 << 30));
        if (::poll(&descriptor, 1, timeout) <= 0) break; // timed out, or an error
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break; // end of input, or an error
        if (kept.size() < limit)
            kept.append(buffer, std::min(static_cast<std::size_t>(n), limit - kept.size()));
        deadline = std::min(hardEnd, awakeNanoseconds() + nanoseconds(quiet));
    }
    return kept;
}

std::vector<ProcessInfoRow> HookCommand::ancestors(std::int32_t pid, const RowReader& row,
                                                   const std::function<bool(const ProcessInfoRow&)>& last) {
    std::vector<ProcessInfoRow> chain;
    std::set<std::int32_t> seen{pid};
    const auto own = row(pid);
    if (!own) return chain;
    std::int32_t parent = own->ppid;
    if (parent < 2) return chain;
    do {
        if (seen.contains(parent) || chain.size() >= maxAncestors) break;
        seen.insert(parent);
        auto ancestor = row(parent);
        if (!ancestor) break;
        parent = ancestor->ppid;
        chain.push_back(std::move(*ancestor));
        if (last && last(chain.back())) break;
    } while (parent > 1);
    return chain;
}

bool HookCommand::decides(const ProcessInfoRow& row, const AgentCatalog& catalog) {
    const auto match = catalog.match(row, /*userNames=*/{});
    return match && match->role != AgentRole::helper;
}

std::optional<ProcessInfoRow> HookCommand::agentProcess(const std::vector<ProcessInfoRow>& chain,
                                                        std::string_view hookAgent,
                                                        const AgentCatalog& catalog) {
    if (!HookEvents::hasRules(hookAgent) || chain.empty()) return std::nullopt;
    for (const auto& row : chain) {
        const auto match = catalog.match(row, /*userNames=*/{});
        if (!match || match->role == AgentRole::helper) continue;
        if (match->definition && HookEvents::belongsTo(match->definition->id, hookAgent)) return row;
        return std::nullopt; // the nearest agent is another one
    }
    return std::nullopt;
}

bool HookCommand::record(const std::string& agent, const std::string& event, std::string_view input,
                         const std::vector<ProcessInfoRow>& chain, const std::filesystem::path& directory,
                         Date now, int retries, std::optional<double> boot, bool makeFolders) {
    const HookFields fields = HookInput::topLevelStrings(input, HookInput::wantedKeys());
    const auto rule = HookEvents::rule(agent, event);
    if (!rule) return false;
    const HookAction action = HookEvents::effectiveAction(*rule, field(fields, "notification_type"));
    if (fields.contains("agent_id")) {
        // A subagent's events: only its work and its questions say something about the session.
        if (action != HookAction::set(ReportedState::working) &&
            action != HookAction::set(ReportedState::waitingForUser))
            return false;
    } else if (action == HookAction::ignore()) {
        return false;
    }
    const auto process = agentProcess(chain, agent, AgentCatalog::standard());
    if (!process) return false;
    const auto id = sessionID(fields);
    if (!id && !input.empty() && action != HookAction::end()) return false;

    const std::string name = agent + "-" + std::to_string(process->pid) + ".json";
    // The folder may be named by the environment, and the command may run with more rights
    // than the folder's owner (root with another user's HOME): it writes only where nobody
    // else can plant links or files, makes nothing on the way there past someone else's
    // link nor inside another user's folder, and names every file relative to the folder
    // it checked, so that a path turned elsewhere meanwhile moves nothing.
    const auto folder = OpenFolder::openPrivate(directory, /*create=*/makeFolders);
    if (!folder) return false;
    const DirectoryLock lock(*folder, retries);

    HookStateFile file = currentRecord(*folder, name, agent, *process, boot);
    const auto stamp = HookEvents::isStamped(agent) ? HookStamp::fromFields(fields) : std::nullopt;
    file.apply(action, HookStateFile::sessionKey(id), event, now, stamp);
    if (file.sessions.empty()) {
        (void)removeFile(*folder, name);
        return true;
    }
    const auto bytes = file.encode();
    if (!bytes) return false;
    // Not flushed to the disk: the file describes a running process, which a crash ends anyway.
    return writeFileAtomically(*folder, name, *bytes, /*newFileMode=*/0600, Durability::unflushed).has_value();
}

void HookCommand::run(const std::vector<std::string_view>& arguments, const RowReader& row,
                      const EnvironmentLookup& environment, const Clocks& clocks) {
    if (arguments.size() < 3) return;
    const std::string agent(arguments[1]);
    if (!HookEvents::hasRules(agent)) return; // standard input stays unread
    const std::string input = readInput(STDIN_FILENO, inputLimit, inputWait, inputQuiet, inputTotal);
    const std::int32_t self = ::getpid();
    std::optional<ProcessInfoRow> own; // read once, as the first row of the walk
    const RowReader remembering = [&](std::int32_t pid) {
        auto read = row(pid);
        if (pid == self) own = read;
        return read;
    };
    // The walk ends at the first ancestor the catalog decides on: nothing above it counts.
    const auto& catalog = AgentCatalog::standard();
    const auto chain =
        ancestors(self, remembering, [&](const ProcessInfoRow& r) { return decides(r, catalog); });
    const Places places = Places::resolve(environment);
    struct stat home{};
    const bool ownHome = ::stat(places.home.c_str(), &home) == 0 && S_ISDIR(home.st_mode) && home.st_uid == ::geteuid();
    const Date now = own ? own->startTime : clocks.wallNow();
    (void)record(agent, std::string(arguments[2]), input, chain, places.hookFolder, now, lockRetries,
                 SystemProcessCensus::bootTime(), /*makeFolders=*/ownHome);
}

} // namespace velkaro
