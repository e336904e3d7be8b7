/*
 * Finds recent transcript files, classifies the newest meaningful line of each, and remembers the
 * result between samples. Listing only stats files; content is read by the file overload of
 * parseTail, which hands growing windows to the text overload, which in turn tries lines from the
 * end through kind. The tracker calls that path only when a file's signature differs from the
 * remembered one. Its callers read each path of a sample first and then call endSample, which
 * drops the entries that were not read.
 */
#include "Detection/Readers/CursorTranscriptReader.hpp"

#include "Detection/Readers/UUIDText.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Json.hpp"

#include <algorithm>
#include <sys/stat.h>

namespace velkaro {
namespace {

using json::Json;

constexpr std::string_view transcriptExtension = ".jsonl";

// The names in a folder, in the order the file system gives them; none when it cannot be listed.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // The error_code overloads report failure through `ec` instead of throwing. A failure partway
    // ends the loop and keeps the names gathered so far.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

std::optional<CursorTurnState::Status> statusNamed(std::string_view name) {
    using Status = CursorTurnState::Status;
    if (name == "success") return Status::success;
    if (name == "error") return Status::error;
    if (name == "aborted") return Status::aborted;
    if (name == "other") return Status::other;
    return std::nullopt;
}

} // namespace

CursorTranscriptReader CursorTranscriptReader::forHome(const std::filesystem::path& home) {
    return {home / ".cursor/projects"};
}

std::vector<CursorTranscriptFile> CursorTranscriptReader::recentFiles(double maxAge, Date now) const {
    std::vector<CursorTranscriptFile> files;
    for (const auto& project : namesIn(projectsDirectory)) {
        if (project.starts_with('.')) continue;
        const auto transcripts = projectsDirectory / project / "agent-transcripts";
        for (const auto& entry : namesIn(transcripts)) {
            if (entry.starts_with('.')) continue;
            // A transcript lies in "agent-transcripts" itself or in a folder of its own name.
            const auto candidate = entry.ends_with(transcriptExtension)
                                       ? transcripts / entry
                                       : transcripts / entry / (entry + std::string(transcriptExtension));
            struct stat info {};
            // For a folder entry the path is only a guess at what it contains, so a missing file
            // is an ordinary case and is skipped.
            if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            const Date modified =
                static_cast<Date>(info.st_mtim.tv_sec) + static_cast<Date>(info.st_mtim.tv_nsec) / 1e9;
            // With maxAge 60 and now 1000, a file modified at 940 is kept and one at 939 is
            // dropped. A time of 1005 gives a negative age and is kept.
            if (now - modified > maxAge) continue;
            files.push_back({
                .url = candidate,
                .sessionID = sessionID(candidate.filename().string()),
                .projectSlug = project,
                .lastWrite = modified,
                .size = info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size),
            });
        }
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.lastWrite > b.lastWrite; });
    return files;
}

std::optional<std::string> CursorTranscriptReader::sessionID(std::string_view fileName) {
    if (fileName.ends_with(transcriptExtension)) fileName.remove_suffix(transcriptExtension.size());
    if (!isUUIDText(fileName)) return std::nullopt;
    return std::string(fileName);
}

std::optional<CursorTurnState::Line> CursorTranscriptReader::kind(std::string_view line) {
    const auto value = json::parse(line);
    if (!value || !value->is_object()) return std::nullopt;
    const Json* type = json::member(*value, "type");
    // Checked before the role, so a turn end is recognised whatever else the object holds. A line
    // with another type still falls through to the role test.
    if (type && json::asString(*type) == "turn_ended") {
        const Json* status = json::member(*value, "status");
        const auto name = status ? json::asString(*status) : std::nullopt;
        // A missing or unrecognised status becomes `other` instead of rejecting the line, because
        // the line still closes the turn. Rejecting it would let an older user or assistant line
        // make the turn look open.
        return CursorTurnState::Line::turnEnded(
            name ? statusNamed(*name).value_or(CursorTurnState::Status::other)
                 : CursorTurnState::Status::other);
    }
    const Json* role = json::member(*value, "role");
    const auto roleName = role ? json::asString(*role) : std::nullopt;
    if (roleName == "user") return CursorTurnState::Line::user();
    if (roleName == "assistant") return CursorTurnState::Line::assistant();
    return std::nullopt;
}

CursorTurnState CursorTranscriptReader::parseTail(std::string_view window, bool fromStart) {
    std::vector<std::string_view> pieces;
    // The pieces are views into `window`, without copies. Text ending in a newline yields a last
    // empty piece: "a\nb\n" splits into "a", "b" and "", and the empty one is skipped below.
    for (std::size_t start = 0;;) {
        const std::size_t end = window.find('\n', start);
        pieces.push_back(
            window.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    const std::size_t first = fromStart ? 0 : 1; // a window starting mid-file may begin inside a line
    // `i` is one past the piece examined, so the unsigned counter never drops below zero. When the
    // window starts mid-file and holds a single piece, the loop does not run and the result is
    // empty, which makes the caller try a larger window.
    for (std::size_t i = pieces.size(); i > first; --i) {
        const auto piece = pieces[i - 1];
        if (piece.empty()) continue;
        if (auto line = kind(piece)) return {*line};
    }
    return {};
}

CursorTurnState CursorTranscriptReader::parseTail(const std::filesystem::path& file) {
    const auto open = ReadOnlyFile::open(file);
    if (!open) return {};
    const auto size = open->size();
    if (!size) return {};
    for (const std::size_t window : tailWindows) {
        // A file of 100,000 bytes is first read from offset 34,464; the second window covers it
        // whole and starts at 0.
        const std::uint64_t start = *size > window ? *size - window : 0;
        const auto bytes = open->read(start, window);
        if (!bytes || bytes->empty()) return {};
        const bool wholeFile = *size <= window;
        auto state = parseTail(*bytes, /*fromStart=*/wholeFile);
        // Once the window has covered the whole file, a larger one could show nothing new, so even
        // an empty result is final.
        if (state.last || wholeFile) return state;
    }
    return {};
}

std::optional<std::string> CursorTranscriptReader::label(std::string_view slug) {
    if (slug == "empty-window") return std::nullopt;
    // Trailing dashes are dropped before the last piece is cut out: for "dev-app--", `end` is 6,
    // `dash` is 3, and the label is "app".
    const auto end = slug.find_last_not_of('-');
    if (end == std::string_view::npos) return std::nullopt;
    const auto dash = slug.rfind('-', end);
    const auto begin = dash == std::string_view::npos ? 0 : dash + 1;
    return std::string(slug.substr(begin, end + 1 - begin));
}

std::optional<CursorTranscriptTracker::Reading> CursorTranscriptTracker::read(const std::string& path) {
    const auto signature = FileSignature::of(path);
    if (!signature) {
        // Forgetting the entry also forgets the turn start, so a file that reappears at this path
        // is treated as new.
        entries.erase(path);
        return std::nullopt;
    }
    // Marked before the cache lookup, so that an unchanged file also survives endSample.
    used.insert(path);
    const auto found = entries.find(path);
    if (found != entries.end() && found->second.signature == *signature) return found->second;

    // The signature was taken before the content is read. If the file grows in between, the stored
    // signature is the older one, and the next read classifies the file again.
    Reading reading{CursorTranscriptReader::parseTail(std::filesystem::path(path)), std::nullopt, *signature};
    const bool open = reading.turn.last && reading.turn.last->opensTurn();
    const bool wasOpen =
        found != entries.end() && found->second.turn.last && found->second.turn.last->opensTurn();
    // A prompt seen at 100 followed by assistant lines at 130 keeps 100 as the start. If the first
    // line seen is an assistant line, the start is unknown and stays absent, since the write time
    // would be too late.
    if (open && wasOpen && found->second.turnSince)
        reading.turnSince = found->second.turnSince; // the turn goes on
    else if (reading.turn.last == CursorTurnState::Line::user())
        reading.turnSince = signature->modifiedAt; // the prompt was just written
    // Must come after the last use of `found`, because an insertion can rehash the map and
    // invalidate the iterator.
    entries.insert_or_assign(path, reading);
    return reading;
}

// Call once after all reads of a sample. Calling it midway would discard the files not yet read,
// along with their turn starts.
void CursorTranscriptTracker::endSample() {
    if (entries.size() != used.size())
        std::erase_if(entries, [&](const auto& entry) { return !used.contains(entry.first); });
    used.clear();
}

} // namespace velkaro
