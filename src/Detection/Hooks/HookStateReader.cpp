/*
 * Turns the hook state folder into a map from process id to reported state, and deletes leftovers
 * while doing so. `states` lists the folder, gets each file's record through the `files` cache,
 * matches it against the process snapshot and summarises those that match. Being reported and
 * being deletable are separate questions: the first depends on the file's content, the second on
 * its name and age. Failures along the way lead to a skipped file or a shorter list, not to an
 * error for the caller.
 */
#include "Detection/Hooks/HookStateReader.hpp"

#include "Platform/FileIO.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>

namespace velkaro {
namespace {

constexpr std::size_t maxStateFileBytes = 1 << 20;
constexpr double sameStartTolerance = 0.001;
constexpr std::string_view jsonSuffix = ".json";

// The temporary file an atomic write of a state file leaves when its writer is killed
// before the rename: "." + the state file's name + ".tmp-" + six characters.
bool isTemporaryName(std::string_view name) {
    constexpr std::string_view infix = ".tmp-";
    constexpr std::size_t uniquePart = 6;
    // Must come before the `substr` calls, whose unsigned lengths would wrap around for a shorter
    // name. The tail is 11 bytes: 5 for the infix and 6 for the unique part.
    if (!name.starts_with('.') || name.size() < 1 + infix.size() + uniquePart) return false;
    const std::string_view rest = name.substr(name.size() - uniquePart - infix.size());
    return rest.starts_with(infix) &&
           HookStateReader::isStateFileName(name.substr(1, name.size() - 1 - infix.size() - uniquePart));
}

// The names of the folder's JSON files; removes temporary files of killed writers on the way.
std::vector<std::string> jsonNames(const std::filesystem::path& folder, Date now) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // The `error_code` overloads do not throw; a failure to open or advance ends the loop with the
    // names found so far.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Any ".json" name is listed, whether or not `isStateFileName` accepts it; that test
        // guards deletion.
        if (name.ends_with(jsonSuffix)) {
            names.push_back(std::move(name));
        } else if (isTemporaryName(name)) {
            struct stat info {};
            const auto path = it->path();
            // `lstat` looks at a symbolic link itself, so the age is that of the entry `unlink`
            // would remove.
            if (::lstat(path.c_str(), &info) != 0) continue;
            const double modified =
                static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) * 1e-9;
            if (now - modified >= HookStateReader::temporaryFileLifetime) ::unlink(path.c_str());
        }
    }
    return names;
}

std::optional<HookStateFile> readRecord(const std::filesystem::path& path) {
    const auto bytes = readSmallFile(path, maxStateFileBytes, FinalLink::notFollowed);
    if (!bytes) return std::nullopt;
    auto decoded = HookStateFile::decode(*bytes);
    // `decode` leaves the version to its caller. Another version ends up like a broken file, which
    // `states` may delete.
    if (!decoded || decoded->v != 1) return std::nullopt;
    return std::move(*decoded);
}

} // namespace

void HookStateReader::prepare() const {
    (void)ensurePrivateFolder(directory);
}

bool HookStateReader::isStateFileName(std::string_view name) {
    if (!name.ends_with(jsonSuffix)) return false;
    name.remove_suffix(jsonSuffix.size());
    // The last dash separates the pid, so an agent name may contain dashes: "a-b-42.json" gives
    // "a-b" and "42".
    const auto dash = name.rfind('-');
    if (dash == std::string_view::npos) return false;
    const std::string_view agent = name.substr(0, dash);
    const std::string_view pid = name.substr(dash + 1);
    if (!HookEvents::hasRules(agent)) return false;
    if (pid.empty() || pid.front() == '0') return false; // as the writer spells it: no sign, no leading zero
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
    // The whole text must be consumed, which rejects "42x", and a number beyond 32 bits such as
    // 2147483648 comes back as an error.
    return error == std::errc() && end == pid.data() + pid.size() && value > 0;
}

std::map<std::int32_t, HookStateReader::State>
HookStateReader::states(const std::vector<ProcessInfoRow>& snapshot, Date now, double freshness,
                        double workingLimit) {
    std::map<std::int32_t, State> result;
    const auto names = isPrivateFolder(directory) ? jsonNames(directory, now) : std::vector<std::string>{};
    std::unordered_map<std::int32_t, double> startTimes;
    if (!names.empty())
        for (const auto& row : snapshot)
            startTimes.try_emplace(row.pid, row.startTime);

    std::optional<double> shift; // read once per sample, and only when needed
    // The plain comparison comes first, so the shift is not asked for while start times agree.
    // With a row at 1000, a file at 1030 and a shift of 30, the second comparison finds a
    // difference of 0. A shift of 0 would only repeat the first.
    auto sameProcess = [&](double rowStart, double fileStart) {
        if (std::fabs(rowStart - fileStart) <= sameStartTolerance) return true;
        if (!bootTimeShift) return false;
        if (!shift) shift = bootTimeShift();
        return *shift != 0 && std::fabs(rowStart + *shift - fileStart) <= sameStartTolerance;
    };

    for (const auto& name : names) {
        const auto path = directory / name;
        const auto lookup = files.value(path.string(), [&] { return readRecord(path); });
        if (!lookup) continue; // gone, or not a regular file: neither read nor deleted
        const double age = now - lookup->signature.modifiedAt;
        const bool removable = age >= graceTime && isStateFileName(name);

        // Here the file exists but `readRecord` gave nothing, unlike the empty `lookup` above.
        if (!lookup->value) {
            if (removable) ::unlink(path.c_str()); // unusable
            continue;
        }
        const HookStateFile& record = *lookup->value;
        const auto start = startTimes.find(record.pid);
        // The pid comes from the record, not from the file name. Comparing the start time as well
        // keeps a reused pid from inheriting the state of an earlier process.
        const bool live = start != startTimes.end() && sameProcess(start->second, record.start);
        if (!live) {
            if (removable) ::unlink(path.c_str()); // its process is gone
            continue;
        }
        const auto summary = record.summary(now, freshness, workingLimit, /*ended=*/{});
        if (!summary) continue;
        // If two files name the same live process, the one listed later replaces the other.
        result.insert_or_assign(record.pid,
                                State{record.agent, summary->state, summary->at, path.string(), record});
    }
    files.endSample();
    return result;
}

} // namespace velkaro
