#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velkaro {

// Reads the tail of a Claude Code transcript (JSON Lines, one message per line) and tells
// which side spoke last and whether that leaves the turn running. Only "user" and
// "assistant" lines decide; a user line marked "isMeta" is passed over, and so is any line
// that is not a JSON object, so a half-written last line does not hide the lines before it.
struct ClaudeTranscriptReader {
    struct TailParse {
        std::optional<std::string>
            lastTurn; // "user" or "assistant": the deciding line; absent when none decided
        bool turnInProgress = false;

        bool operator==(const TailParse&) const = default;
    };

    static constexpr std::size_t firstWindow = 16'384;
    static constexpr std::size_t lastWindow = 262'144;

    // The parse of the last 16 KiB, or, when they hold no deciding line and the file is
    // larger, of the last 256 KiB. Nothing when the file cannot be opened or read; an empty
    // file gives the empty parse.
    [[nodiscard]] static std::optional<TailParse> parseTail(const std::filesystem::path& file);

    // The parse of transcript text, walking its lines from the last to the first. Invalid
    // UTF-8 is expected to be repaired by the caller.
    [[nodiscard]] static TailParse parseTail(std::string_view text);
};

} // namespace velkaro
