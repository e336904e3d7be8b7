#pragma once

#include "Detection/NameCoded.hpp"
#include "Platform/Clocks.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velkaro {

// One Codex rollout file: "rollout-…<session uuid>.jsonl" in a day folder.
struct CodexRolloutFile {
    std::filesystem::path url;
    std::optional<std::string> sessionID; // the UUID at the end of the name
    Date lastWrite = 0;
    std::uint64_t size = 0;

    bool operator==(const CodexRolloutFile&) const = default;
};

// What a rollout says about its newest turn.
struct CodexTurnState {
    enum class Marker { started, completed, aborted };

    std::optional<Marker> lastMarker; // the newest turn marker known
    bool turnInProgress = false;
    std::optional<Date> markerAt;      // the time written with `lastMarker`
    std::optional<std::string> turnID; // the turn id of `lastMarker`
    std::optional<std::string> cwd;    // from the newest turn context line that names one

    [[nodiscard]] static constexpr bool isEnd(Marker marker) { return marker != Marker::started; }

    bool operator==(const CodexTurnState&) const = default;
};

template <> struct NameTable<CodexTurnState::Marker> {
    static constexpr std::string_view typeName = "Marker";
    static constexpr std::array<std::pair<CodexTurnState::Marker, std::string_view>, 3> entries{{
        {CodexTurnState::Marker::started, "task_started"},
        {CodexTurnState::Marker::completed, "task_complete"},
        {CodexTurnState::Marker::aborted, "turn_aborted"},
    }};
};

// Codex's rollout files under ".codex/sessions/YYYY/MM/DD": listing the files of the last
// days, reading a session's working folder from its first line, and the lines that carry
// turn information. Stateless; never fails outward.
struct CodexRolloutReader {
    // A turn started, completed or was aborted.
    struct MarkerRecord {
        CodexTurnState::Marker kind = CodexTurnState::Marker::started;
        std::optional<std::string> turnID;
        std::optional<Date> at;
        bool operator==(const MarkerRecord&) const = default;
    };
    // The working folder of a turn context line.
    struct ContextRecord {
        std::optional<std::string> cwd;
        bool operator==(const ContextRecord&) const = default;
    };
    using Record = std::variant<MarkerRecord, ContextRecord>;

    // The state of a scan over lines taken newest first.
    struct BackwardScan {
        CodexTurnState turn;
        bool settled = false;             // the newest turn is decided; further lines are ignored
        std::set<std::string> endedTurns; // ids of turns seen ending, newer than the lines to come
        bool endedWithoutID = false;      // an end marker without a turn id was seen

        // One line (without its line feed), newer lines before older ones.
        void take(std::string_view line);

        bool operator==(const BackwardScan&) const = default;
    };

    static constexpr std::string_view eventNeedle = "event_msg";
    static constexpr std::string_view contextNeedle = "turn_context";
    static constexpr std::size_t firstLineWindows[] = {65'536, 524'288};

    std::filesystem::path sessionsDirectory;

    // The reader of the rollouts under `home`.
    [[nodiscard]] static CodexRolloutReader forHome(const std::filesystem::path& home);

    // The day folders ("YYYY/MM/DD") of `now` and of the days before, stepping by 24 hours:
    // the local dates first, then the UTC dates not already named. At least one day.
    [[nodiscard]] static std::vector<std::string> dayFolders(int days, Date now);
    // The rollout files of those day folders, newest write first; equal times keep listing order.
    [[nodiscard]] std::vector<CodexRolloutFile> filesOfLastDays(int days, Date now) const;

    // The working folder named by the file's first "session_meta" line; nothing when the
    // file cannot be read or its first line is longer than 524,288 bytes or names none.
    [[nodiscard]] static std::optional<std::string> sessionCwd(const std::filesystem::path& file);
    [[nodiscard]] static std::optional<std::string> sessionCwdOfFirstLine(std::string_view firstLine);

    // What one line (without its line feed) says. A line holding neither "event_msg" nor
    // "turn_context" is refused before any JSON is decoded.
    [[nodiscard]] static std::optional<Record> record(std::string_view line);
};

} // namespace velkaro
