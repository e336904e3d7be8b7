#pragma once

#include "Detection/Evidence.hpp"
#include "Detection/HoldPolicy.hpp"
#include "Detection/Lab/LabFormat.hpp"
#include "Detection/SampleRecording.hpp"
#include "Platform/Clocks.hpp"
#include "Platform/UniqueFd.hpp"

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velkaro {

// Writes one lab recording, "<start>-<label>.jsonl" in its folder, and lets another process
// find the recording in progress and add marks to it. While a recording is open this
// process holds an exclusive flock on its file; the lock goes with the descriptor, also
// when the process dies, so a recording whose writer is gone no longer counts as running.
//
// `start` and `record` may be called from different threads: the lock covers only the
// descriptor and the writes, never the building of a line.
class LabRecorder final : public SampleRecording {
  public:
    explicit LabRecorder(std::filesystem::path directory);
    LabRecorder(const LabRecorder&) = delete;
    LabRecorder& operator=(const LabRecorder&) = delete;

    [[nodiscard]] const std::filesystem::path& directory() const { return directory_; }

    // Closes a recording already open, creates the folder (mode 0700), creates and locks
    // the file (mode 0600, appending) and writes the header line, without paths; a header
    // that cannot be encoded is left out. The file's path, or: the system's error when the
    // folder cannot be made; `cannotWrite` when the file cannot be opened or another
    // writer holds its lock (the file then stays as it is).
    [[nodiscard]] std::expected<std::filesystem::path, LabFailure> start(std::string_view label,
                                                                         const LabHeader& header);

    // Appends the line of one sample while a recording is open. A line that cannot be
    // encoded or written is dropped without a report.
    void record(const EvidenceFrame& frame, const HoldDecision& decision,
                std::optional<double> cost) override;

    // Closes the recording (releasing its lock); samples recorded afterwards write nothing.
    void close();

    [[nodiscard]] bool isRecording() const;
    // The file of the current or last recording; none before the first successful start.
    [[nodiscard]] std::optional<std::filesystem::path> file() const;

    // "<start>-<label>.jsonl": the start in UTC as 2024-05-06T07-08-09Z (whole seconds), the
    // label reduced to a-z, A-Z, 0-9, "-" and "_" ("recording" when nothing is left).
    [[nodiscard]] static std::string fileName(std::string_view label, Date startedAt);

    // The ".jsonl" file of `folder` modified last (of equal times the first listed); none
    // when the folder cannot be listed or holds none.
    [[nodiscard]] static std::optional<std::filesystem::path>
    newestRecording(const std::filesystem::path& folder);

    // The newest recording of `folder` when a recorder holds its lock right now; only that
    // file is looked at. Probes with a shared non-blocking lock and never waits.
    [[nodiscard]] static std::optional<std::filesystem::path>
    runningRecording(const std::filesystem::path& folder);

    // Appends the line of `mark` to the recording at `file` without creating it:
    // `cannotWrite` when it cannot be opened for appending, `noRecording` when no recorder
    // holds its lock; nothing is written then.
    [[nodiscard]] static std::expected<void, LabFailure> appendMark(const LabMark& mark,
                                                                    const std::filesystem::path& file);

  private:
    std::filesystem::path directory_;
    mutable std::mutex lock_;
    UniqueFd descriptor_;
    std::optional<std::filesystem::path> file_;
};

} // namespace velkaro
