#pragma once

#include "Detection/FileSignature.hpp"
#include "Platform/Clocks.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velkaro {

// One listed agent transcript of the Cursor desktop application.
struct CursorTranscriptFile {
    std::filesystem::path url;
    std::optional<std::string> sessionID; // the chat session's UUID from the file name
    std::string projectSlug;              // the project folder the file was found in
    Date lastWrite = 0;
    std::uint64_t size = 0;

    bool operator==(const CursorTranscriptFile&) const = default;
};

// What a transcript's tail says: its newest classifiable line.
struct CursorTurnState {
    enum class Status { success, error, aborted, other };

    struct Line {
        enum class Kind { turnEnded, user, assistant };
        Kind kind = Kind::user;
        Status status = Status::other; // how the turn ended; always `other` on user and assistant lines

        [[nodiscard]] static constexpr Line turnEnded(Status status) { return {Kind::turnEnded, status}; }
        [[nodiscard]] static constexpr Line user() { return {Kind::user, Status::other}; }
        [[nodiscard]] static constexpr Line assistant() { return {Kind::assistant, Status::other}; }
        // A user or assistant line: the turn is still open.
        [[nodiscard]] constexpr bool opensTurn() const { return kind != Kind::turnEnded; }

        bool operator==(const Line&) const = default;
    };

    std::optional<Line> last; // absent when no line classifies

    bool operator==(const CursorTurnState&) const = default;
};

// Finds the Cursor agent's recent transcripts (".cursor/projects/<project>/agent-transcripts")
// and classifies the last meaningful line of one. Never fails: what cannot be listed or read
// contributes nothing.
struct CursorTranscriptReader {
    std::filesystem::path projectsDirectory;

    static constexpr std::size_t tailWindows[] = {65'536, 1'048'576, 8'388'608};

    // The reader of the transcripts under `home`.
    [[nodiscard]] static CursorTranscriptReader forHome(const std::filesystem::path& home);

    // The transcripts modified at most `maxAge` seconds before `now` (or after it), newest
    // first; equal times keep listing order.
    [[nodiscard]] std::vector<CursorTranscriptFile> recentFiles(double maxAge, Date now) const;

    // The UUID that names the file ("<uuid>.jsonl"), as written; nothing for any other name.
    [[nodiscard]] static std::optional<std::string> sessionID(std::string_view fileName);
    // One line: a turn end with its status, a user line or an assistant line; nothing else.
    [[nodiscard]] static std::optional<CursorTurnState::Line> kind(std::string_view line);
    // The newest classifiable line of a window; unless the window starts the file, its first
    // piece may be a cut line and is never classified.
    [[nodiscard]] static CursorTurnState parseTail(std::string_view window, bool fromStart);
    // The file's tail: the last 64 KiB, then 1 MiB, then 8 MiB while no line classifies.
    [[nodiscard]] static CursorTurnState parseTail(const std::filesystem::path& file);
    // A short label for a project folder name: its last "-"-separated piece; nothing for
    // "empty-window" or a name without pieces.
    [[nodiscard]] static std::optional<std::string> label(std::string_view slug);
};

// Remembers the classification of each transcript between samples, so that an unchanged
// file is not opened again and the start of a still-open turn is kept.
struct CursorTranscriptTracker {
    struct Reading {
        CursorTurnState turn;
        std::optional<Date> turnSince; // when the open turn began, as far as known
        FileSignature signature;       // of the file when it was classified

        bool operator==(const Reading&) const = default;
    };

    std::unordered_map<std::string, Reading> entries;
    std::unordered_set<std::string> used; // paths read in the current sample

    // The file's reading; nothing when the path is missing or not a regular file.
    [[nodiscard]] std::optional<Reading> read(const std::string& path);
    // Forgets every file not read since the previous call.
    void endSample();
};

} // namespace velkaro
