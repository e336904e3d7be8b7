/*
 * Keeps one entry per path and brings it up to date as the file grows. read returns a resolved
 * entry at once when the signature is unchanged; otherwise appended continues the entry over the
 * new bytes, or a fresh one replaces it, and search walks backwards until the newest turn is
 * known. An unfinished search stays in the entry and resumes on a later read. Searches of all
 * files draw on the same budgetLeft, so endSample has to follow each round of reads to refill it.
 */
#include "Detection/Readers/CodexRolloutTracker.hpp"

#include "Platform/FileIO.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace velkaro {
namespace {

using Marker = CodexTurnState::Marker;

// The non-empty lines of `bytes`, split at line feeds, oldest first.
std::vector<std::string_view> linesOf(std::string_view bytes) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < bytes.size();) {
        // With no further line feed, find gives npos and min turns it into the size, so an
        // unterminated last line is returned too.
        const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
        if (end > start) lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string lastBytes(std::string_view bytes, std::size_t count) {
    return std::string(bytes.substr(bytes.size() - std::min(bytes.size(), count)));
}

// One record read going forward, oldest lines first.
void applyForward(CodexRolloutTracker::Entry& entry, const CodexRolloutReader::Record& record) {
    if (const auto* context = std::get_if<CodexRolloutReader::ContextRecord>(&record)) {
        if (context->cwd) entry.turn.cwd = context->cwd;
        return;
    }
    const auto& marker = std::get<CodexRolloutReader::MarkerRecord>(record);
    // While turn b runs, a late end naming turn a changes nothing. An end without an id, or one
    // arriving when no turn runs, is taken as the newest marker.
    const bool endOfAnotherTurn = CodexTurnState::isEnd(marker.kind) && marker.turnID &&
                                  entry.turn.turnInProgress && entry.turn.turnID &&
                                  *entry.turn.turnID != *marker.turnID;
    if (!endOfAnotherTurn) {
        entry.turn.lastMarker = marker.kind;
        entry.turn.turnID = marker.turnID;
        entry.turn.markerAt = marker.at;
        entry.turn.turnInProgress = marker.kind == Marker::started;
    }
    // A marker read going forward is newer than anything the backward search could still find, so
    // the search is given up. A context record returns earlier and leaves it pending.
    entry.resolved = true;
    entry.carry.clear();
    entry.scan = {};
}

} // namespace

std::optional<CodexRolloutTracker::Reading> CodexRolloutTracker::read(const std::string& path) {
    const auto signature = FileSignature::of(path);
    if (!signature) {
        entries.erase(path);
        return std::nullopt;
    }
    used.insert(path);
    const auto found = entries.find(path);
    // An unresolved entry goes on even when its file is unchanged, because its search may have
    // stopped for lack of budget.
    if (found != entries.end() && found->second.resolved && found->second.signature == *signature)
        return Reading{found->second.turn, true, *signature};

    const auto file = ReadOnlyFile::open(path);
    if (!file) {
        entries.erase(path);
        return Reading{{}, false, *signature};
    }
    std::optional<Entry> entry;
    if (found != entries.end()) entry = appended(found->second, *signature, *file);
    if (!entry) { // rebuilt: forward from the current end, searching backwards
        entry.emplace();
        entry->offset = signature->size;
    }
    // search takes the file's end from the entry's signature, so this has to be set first.
    entry->signature = *signature;
    search(*entry, *file);
    Reading reading{entry->turn, entry->resolved, *signature};
    entries.insert_or_assign(path, std::move(*entry));
    return reading;
}

void CodexRolloutTracker::endSample() {
    if (entries.size() != used.size())
        std::erase_if(entries, [&](const auto& entry) { return !used.contains(entry.first); });
    used.clear();
    budgetLeft = searchBudget;
}

std::optional<CodexRolloutTracker::Entry>
CodexRolloutTracker::appended(Entry entry, const FileSignature& signature, const ReadOnlyFile& file) {
    if (signature.inode != entry.signature.inode) return std::nullopt; // another file at the path
    // This also keeps the unsigned subtraction below from wrapping.
    if (signature.size < entry.offset) return std::nullopt;            // truncated or rewritten
    if (signature.size - entry.offset > forwardGrowthLimit) return std::nullopt;
    if (signature.size == entry.offset) return entry;

    // One read covers the anchor and the new bytes: with offset 1,000, a 64-byte anchor and size
    // 1,500 it spans 936 to 1,500.
    const std::uint64_t start = entry.offset - entry.anchor.size();
    const auto bytes = read(file, start, signature.size);
    if (!bytes) return std::nullopt;
    const std::string_view view(*bytes);
    if (view.substr(0, entry.anchor.size()) != entry.anchor)
        return std::nullopt; // rewritten before the offset

    const std::size_t lastLineFeed = view.rfind('\n');
    // A line feed inside the anchor is an old one. The offset then stays put, and the partial line
    // is read again once the file has grown.
    if (lastLineFeed == std::string_view::npos || lastLineFeed < entry.anchor.size())
        return entry; // the new line is not complete yet
    const std::string_view complete = view.substr(0, lastLineFeed + 1);
    for (const auto line : linesOf(complete.substr(entry.anchor.size())))
        if (const auto record = CodexRolloutReader::record(line)) applyForward(entry, *record);
    // In the example above, a last line feed at index 463 makes `complete` 464 bytes long and the
    // offset 1,400; the 100 bytes behind it wait.
    entry.offset = start + complete.size();
    entry.anchor = lastBytes(complete, anchorLength);
    return entry;
}

void CodexRolloutTracker::search(Entry& entry, const ReadOnlyFile& file) {
    while (!entry.resolved) {
        const bool first = !entry.searchedFrom;
        std::uint64_t end = entry.signature.size;
        std::uint64_t start = 0;
        if (first) {
            start = end > firstWindow ? end - firstWindow : 0; // free of charge
        } else {
            if (budgetLeft == 0) return; // resumes in a later sample from here
            // Windows meet without overlapping: a file of 3,000,000 bytes is read from 2,934,464
            // first, then from 1,885,888, 837,312 and 0.
            end = *entry.searchedFrom;
            start = end > laterWindow ? end - laterWindow : 0;
        }
        auto window = read(file, start, end);
        if (!window) return; // tried again next sample

        if (first) {
            const std::size_t lastLineFeed = window->rfind('\n');
            if (lastLineFeed != std::string::npos) {
                window->resize(lastLineFeed + 1); // an unterminated last line is read going forward
                entry.offset = start + window->size();
                entry.anchor = lastBytes(*window, anchorLength);
            } else if (start == 0) {
                // The whole file is one unterminated line, so forward reading has to start at its
                // first byte.
                window->clear();
                entry.offset = 0;
                entry.anchor.clear();
            } else {
                entry.anchor = lastBytes(*window, anchorLength);
            }
        } else {
            // Charged before the carry is appended, so bytes already paid for are not counted
            // twice. The min stops the unsigned budget at 0.
            budgetLeft -= std::min<std::uint64_t>(budgetLeft, window->size());
        }

        // The window's last (unterminated) line continues in the carry from newer windows.
        if (entry.carryDropped) {
            const std::size_t lastLineFeed = window->rfind('\n');
            if (lastLineFeed != std::string::npos) {
                window->resize(lastLineFeed + 1);
                entry.carryDropped = false;
            } else {
                window->clear(); // still inside the dropped line
            }
        } else {
            // If this window ends in `{"type":"ev` and the carry is `ent_msg"}`, joining them
            // restores the line.
            window->append(entry.carry);
        }
        entry.carry.clear();

        std::string_view scan(*window);
        if (start != 0) { // the head may be the end of a line that began further back
            const std::size_t firstLineFeed = scan.find('\n');
            const std::size_t headLength =
                firstLineFeed == std::string_view::npos ? scan.size() : firstLineFeed;
            // The head includes the carry, so this bounds a line's total: one filling the first
            // window and four later ones reaches 4,259,840 bytes and is dropped.
            if (headLength > carryLimit) {
                entry.carryDropped = true;
            } else {
                entry.carry.assign(scan.substr(0, headLength));
            }
            scan =
                firstLineFeed == std::string_view::npos ? std::string_view{} : scan.substr(firstLineFeed + 1);
        }
        const auto lines = linesOf(scan);
        for (auto it = lines.rbegin(); it != lines.rend() && !entry.scan.settled; ++it)
            entry.scan.take(*it);
        entry.searchedFrom = start;

        if (start == 0 || entry.scan.settled) {
            // A cwd already in the entry was read going forward and is newer than the scan's. It
            // is saved here because the next line may overwrite the whole turn.
            auto cwd = entry.turn.cwd ? entry.turn.cwd : entry.scan.turn.cwd;
            if (entry.scan.turn.lastMarker) entry.turn = entry.scan.turn;
            entry.turn.cwd = std::move(cwd);
            entry.resolved = true;
            entry.carry.clear();
            entry.scan = {};
        }
    }
}

std::optional<std::string> CodexRolloutTracker::read(const ReadOnlyFile& file, std::uint64_t from,
                                                     std::uint64_t to) {
    if (to < from) return std::nullopt;
    if (to == from) return std::string();
    if (to - from > std::numeric_limits<std::size_t>::max()) return std::nullopt;
    auto bytes = file.read(from, static_cast<std::size_t>(to - from));
    // The file can shrink after its signature was taken. A short result counts as failure because
    // offsets are computed from the requested range.
    if (!bytes || bytes->size() != to - from) return std::nullopt;
    return bytes;
}

} // namespace velkaro
