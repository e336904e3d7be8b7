#pragma once

#include "Detection/FileSignature.hpp"
#include "Detection/Readers/CodexRolloutReader.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace velkaro {

class ReadOnlyFile;

// Follows the newest turn of each Codex rollout file without reading whole files. A file
// seen for the first time is searched backwards from its end in windows until its newest
// turn is settled, spending at most `searchBudget` bytes per sample over all files (plus
// one free 64 KiB window per new file); a known file is read only where it grew, after
// checking that the 64 bytes before the new ones are unchanged. An unchanged, settled file
// costs one stat call.
//
// A plain value owned by the evidence collector and used on the detection queue only.
struct CodexRolloutTracker {
    struct Reading {
        CodexTurnState turn;
        bool resolved = false; // false: the newest turn is not known yet this sample
        FileSignature signature;

        bool operator==(const Reading&) const = default;
    };

    // What is known per path; internal to the tracker.
    struct Entry {
        FileSignature signature;
        CodexTurnState turn;
        bool resolved = false;    // a marker was read going forward, or the backward search finished
        std::uint64_t offset = 0; // read forward up to here: after a line feed, 0, or the size at creation
        std::string anchor;       // the last (up to) 64 bytes before `offset`
        std::optional<std::uint64_t> searchedFrom; // start of the last window read backwards
        std::string carry;                         // the end of a line that began in an older window
        bool carryDropped = false; // that line outgrew the carry limit; the rest of it is skipped
        CodexRolloutReader::BackwardScan scan;

        bool operator==(const Entry&) const = default;
    };

    static constexpr std::uint64_t forwardGrowthLimit = 8'388'608;
    static constexpr std::size_t anchorLength = 64;
    static constexpr std::uint64_t firstWindow = 65'536;
    static constexpr std::uint64_t laterWindow = 1'048'576;
    static constexpr std::size_t carryLimit = 4'194'304;

    std::uint64_t searchBudget = 0;
    std::uint64_t budgetLeft = 0;
    std::unordered_map<std::string, Entry> entries;
    std::unordered_set<std::string> used; // paths read in the current sample

    explicit CodexRolloutTracker(std::uint64_t budget = 0) : searchBudget(budget), budgetLeft(budget) {}

    // The file's turn as known so far; nothing when it is missing or not a regular file.
    // A file that cannot be opened gives the empty turn, not resolved.
    [[nodiscard]] std::optional<Reading> read(const std::string& path);
    // Forgets the files not read in this sample and refills the budget.
    void endSample();

    bool operator==(const CodexRolloutTracker&) const = default;

  private:
    [[nodiscard]] static std::optional<Entry> appended(Entry entry, const FileSignature& signature,
                                                       const ReadOnlyFile& file);
    void search(Entry& entry, const ReadOnlyFile& file);
    // Exactly the bytes from `from` up to `to`; nothing on a failed or short read.
    [[nodiscard]] static std::optional<std::string> read(const ReadOnlyFile& file, std::uint64_t from,
                                                         std::uint64_t to);
};

} // namespace velkaro
