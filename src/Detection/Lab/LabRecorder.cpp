/*
 * Writes a recording as lines appended to one file and uses an exclusive flock on that file as the
 * sign that it is still being written. `start` opens and locks the file before it stores the
 * descriptor, `record` appends through that descriptor under the mutex, and `close` drops it and
 * with it the lock. The static functions need no recorder object: they find the newest file, probe
 * its lock and append a mark through a descriptor of their own.
 */
#include "Detection/Lab/LabRecorder.hpp"

#include "Platform/FileIO.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkaro {
namespace {

enum class Probe { recording, notRecording };

// Whether another open file description holds an exclusive lock on `file`: a shared
// non-blocking lock on a descriptor of our own fails with EWOULDBLOCK exactly then.
Probe probe(const std::filesystem::path& file) {
    // An flock belongs to the open file description, so a fresh `open` conflicts with the
    // recorder's lock even inside the recording process. A file that cannot be opened counts as
    // not recording.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return Probe::notRecording;
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd.get(), LOCK_UN);
        return Probe::notRecording;
    }
    // Any other failure of flock says nothing about a second holder, so it counts as not
    // recording.
    return errno == EWOULDBLOCK ? Probe::recording : Probe::notRecording;
}

bool later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

} // namespace

LabRecorder::LabRecorder(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::expected<std::filesystem::path, LabFailure> LabRecorder::start(std::string_view label,
                                                                    const LabHeader& header) {
    {
        std::lock_guard guard(lock_);
        // The old lock has to go first: the same label within the same second yields the same file
        // name, and the old descriptor would then make the new flock fail. If a later step fails,
        // no recording is open, but `file_` still names the last one.
        descriptor_.reset();
    }
    if (auto made = ensurePrivateFolder(directory_); !made)
        return std::unexpected(LabFailure{directory_.string() + ": " + made.error().message()});

    const std::filesystem::path file = directory_ / fileName(label, header.startedAt);
    // Without O_TRUNC or O_EXCL, an existing file of that name is continued, not emptied or
    // refused.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.valid()) return std::unexpected(LabFailure{LabError::cannotWrite(file.string())});
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return std::unexpected(LabFailure{LabError::cannotWrite(file.string())});
    {
        std::lock_guard guard(lock_);
        descriptor_ = std::move(fd);
        file_ = file;
    }

    LabLine line;
    line.header = LabFormat::scrubbed(header);
    if (auto bytes = LabFormat::line(line)) {
        std::lock_guard guard(lock_);
        // Checked again because the mutex was free while the line was built, and `close` may have
        // run in between.
        if (descriptor_.valid()) writeAll(descriptor_.get(), *bytes);
    }
    return file;
}

void LabRecorder::record(const EvidenceFrame& frame, const HoldDecision& decision,
                         std::optional<double> cost) {
    // Spares the encoding when nothing is open. The check under the lock below is the one that
    // decides, since the recording may close meanwhile.
    if (!isRecording()) return;
    const auto bytes = LabFormat::line(LabFormat::sample(frame, decision, cost));
    if (!bytes) return;
    std::lock_guard guard(lock_);
    if (descriptor_.valid()) writeAll(descriptor_.get(), *bytes);
}

void LabRecorder::close() {
    std::lock_guard guard(lock_);
    descriptor_.reset();
}

bool LabRecorder::isRecording() const {
    std::lock_guard guard(lock_);
    return descriptor_.valid();
}

std::optional<std::filesystem::path> LabRecorder::file() const {
    std::lock_guard guard(lock_);
    return file_;
}

std::string LabRecorder::fileName(std::string_view label, Date startedAt) {
    std::string kept;
    for (const char c : label) {
        // Slashes and dots fall away, so a label cannot point to another folder: "run #2/b"
        // becomes "run2b".
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '_';
        if (allowed) kept.push_back(c);
    }
    if (kept.empty()) kept = "recording";

    // Floor, not a plain cast, so that times before 1970 also round down: -0.5 becomes -1, not 0.
    const auto seconds = static_cast<std::time_t>(std::floor(startedAt));
    struct tm utc {};
    char stamp[96] = "1970-01-01T00-00-00Z";
    if (::gmtime_r(&seconds, &utc))
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d-%02d-%02dZ", utc.tm_year + 1900,
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return std::string(stamp) + "-" + kept + ".jsonl";
}

std::optional<std::filesystem::path> LabRecorder::newestRecording(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator entries(folder, ec);
    if (ec) return std::nullopt;
    std::optional<std::filesystem::path> newest;
    struct timespec newestTime {};
    for (const auto& entry : entries) {
        const auto& path = entry.path();
        if (path.extension() != ".jsonl") continue;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) continue; // gone or unreadable
        // Strictly later only, so of equal times the first one listed stays.
        if (newest && !later(info.st_mtim, newestTime)) continue;
        newest = path;
        newestTime = info.st_mtim;
    }
    return newest;
}

std::optional<std::filesystem::path> LabRecorder::runningRecording(const std::filesystem::path& folder) {
    auto newest = newestRecording(folder);
    if (!newest || probe(*newest) != Probe::recording) return std::nullopt;
    return newest;
}

std::expected<void, LabFailure> LabRecorder::appendMark(const LabMark& mark,
                                                        const std::filesystem::path& file) {
    // Opened before the probe, so a missing file reports `cannotWrite` and not `noRecording`. This
    // descriptor takes no lock and does not disturb the probe.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(LabFailure{LabError::cannotWrite(file.string())});
    if (probe(file) != Probe::recording) return std::unexpected(LabFailure{LabError::noRecording()});
    LabLine line;
    line.mark = mark;
    auto bytes = LabFormat::line(line);
    if (!bytes) return std::unexpected(LabFailure{bytes.error()});
    writeAll(fd.get(), *bytes);
    return {};
}

} // namespace velkaro
