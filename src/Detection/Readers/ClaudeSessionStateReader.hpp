#pragma once

#include "Detection/Evidence.hpp"
#include "Detection/ReportedState.hpp"
#include "Platform/Clocks.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velkaro {

// What a Claude Code session file ("<pid>.json" in ".claude/sessions") says.
struct ClaudeSessionState {
    // The session's kind: from "spare", else "kind" ("interactive", "bg", any other text).
    struct Kind {
        enum class Case { other, interactive, background, spare };
        Case kind = Case::other;
        std::string text; // the written text of an `other` kind; empty for the rest

        [[nodiscard]] static Kind other(std::string text) { return {Case::other, std::move(text)}; }
        [[nodiscard]] static Kind interactive() { return {Case::interactive, {}}; }
        [[nodiscard]] static Kind background() { return {Case::background, {}}; }
        [[nodiscard]] static Kind spare() { return {Case::spare, {}}; }

        bool operator==(const Kind&) const = default;
    };

    ReportedState state = ReportedState::idle; // from "status"
    std::string rawStatus;                     // "busy", "shell", "waiting" or "idle"
    std::optional<Date> statusUpdatedAt;       // "statusUpdatedAt", else "updatedAt"
    std::optional<std::int32_t> pid;           // always the asked-for pid after a read by pid
    std::optional<Kind> kind;
    std::optional<std::string> sessionID;
    std::optional<std::string> jobID; // the background job this session belongs to
    std::optional<std::string> cwd;
    std::optional<std::string> version;
    std::optional<std::string> name; // cleaned for display
    Date observedAt = 0;             // the sample time at which it was read

    // The panel's words for the raw status: "in a turn", "background work running",
    // "waiting for you"; nothing for "idle".
    [[nodiscard]] std::optional<std::string> detail() const;
    // The report the detection core keeps as the agent's stated state at `now`. A session
    // in "shell" works only through background work: its turn has ended.
    [[nodiscard]] StateReport report(Date now) const;

    bool operator==(const ClaudeSessionState&) const = default;
};

// Reads Claude Code's session files. Stateless: every call reads the file afresh; a missing,
// unreadable, oversized, malformed or foreign file gives nothing.
struct ClaudeSessionStateReader {
    static constexpr std::size_t fileLimit = 1'048'576;

    std::filesystem::path sessionsDirectory;

    // The reader of the session files under `home`.
    [[nodiscard]] static ClaudeSessionStateReader forHome(const std::filesystem::path& home);

    // The state of process `pid` at sample time `now`. Nothing when the file names another pid.
    [[nodiscard]] std::optional<ClaudeSessionState> state(std::int32_t pid, Date now) const;
    // The path of that process's session file.
    [[nodiscard]] std::filesystem::path path(std::int32_t pid) const;

    // A session file's bytes; no pid check.
    [[nodiscard]] static std::optional<ClaudeSessionState> parse(std::string_view bytes, Date now);
    // The whole file when it holds at most `limit` bytes; nothing when it cannot be read,
    // is no regular file or is larger.
    [[nodiscard]] static std::optional<std::string> smallFile(const std::filesystem::path& file,
                                                              std::size_t limit);
};

// What a Claude Code background job's "state.json" (in ".claude/jobs/<job id>") says.
struct ClaudeJobState {
    enum class Phase { working, blocked, done };

    Phase phase = Phase::working;
    std::int64_t tasksInFlight = 0; // "inFlight" then "tasks"
    std::optional<Date> updatedAt;
    std::optional<std::string> sessionID;
    std::optional<std::string> cwd;
    Date observedAt = 0;

    // Whether the job keeps the agent's background work running: working, or blocked with
    // tasks in flight.
    [[nodiscard]] bool isWorking() const;

    bool operator==(const ClaudeJobState&) const = default;
};

template <> struct NameTable<ClaudeJobState::Phase> {
    static constexpr std::string_view typeName = "Phase";
    static constexpr std::array<std::pair<ClaudeJobState::Phase, std::string_view>, 3> entries{{
        {ClaudeJobState::Phase::working, "working"},
        {ClaudeJobState::Phase::blocked, "blocked"},
        {ClaudeJobState::Phase::done, "done"},
    }};
};

// Reads Claude Code's job state files. Stateless; never fails outward.
struct ClaudeJobStateReader {
    std::filesystem::path jobsDirectory;

    // The reader of the job files under `home`.
    [[nodiscard]] static ClaudeJobStateReader forHome(const std::filesystem::path& home);

    // The job's state at sample time `now`. An id that is empty or holds anything but
    // letters, marks, numbers, "-" and "_" gives nothing without touching the disk.
    [[nodiscard]] std::optional<ClaudeJobState> state(std::string_view jobID, Date now) const;
    // The path of the job's state file; nothing for an id refused as above.
    [[nodiscard]] std::optional<std::filesystem::path> path(std::string_view jobID) const;

    [[nodiscard]] static bool isValidJobID(std::string_view jobID);
    [[nodiscard]] static std::optional<ClaudeJobState> parse(std::string_view bytes, Date now);
};

} // namespace velkaro
