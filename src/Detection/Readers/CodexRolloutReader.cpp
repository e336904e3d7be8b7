/*
 * Lists the rollout files of recent days, decodes single lines into marker or context records, and
 * folds records taken newest first into the state of the newest turn. filesOfLastDays visits the
 * folders named by dayFolders, while sessionCwd reads a file's head and passes its first line to
 * sessionCwdOfFirstLine. BackwardScan::take sends a line through record and remembers the turns
 * seen ending until a start marker settles the result. The order matters because an end can only
 * cancel a start that stands before it in the file.
 */
#include "Detection/Readers/CodexRolloutReader.hpp"

#include "Detection/Readers/UUIDText.hpp"
#include "Detection/ReportedTime.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Json.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>

namespace velkaro {
namespace {

using json::stringMember;
using ReportedTime::dateMember;

using json::Json;

constexpr std::string_view namePrefix = "rollout-";
constexpr std::string_view nameSuffix = ".jsonl";

std::optional<std::string> dayFolder(Date instant, bool local) {
    // Casting NaN or infinity to an integer is undefined, so such an instant names no folder.
    if (!std::isfinite(instant)) return std::nullopt;
    // Rounding down keeps instants before 1970 on their own day: -0.5 becomes -1, where a plain
    // cast would give 0 and the next day.
    const auto seconds = static_cast<std::time_t>(std::floor(instant));
    std::tm parts{};
    if (!(local ? ::localtime_r(&seconds, &parts) : ::gmtime_r(&seconds, &parts))) return std::nullopt;
    char name[32];
    std::snprintf(name, sizeof name, "%04d/%02d/%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    return std::string(name);
}


} // namespace

CodexRolloutReader CodexRolloutReader::forHome(const std::filesystem::path& home) {
    return {home / ".codex/sessions"};
}

std::vector<std::string> CodexRolloutReader::dayFolders(int days, Date now) {
    ::tzset(); // the current zone, also after the system's zone changed
    std::vector<std::string> names;
    const int count = std::max(days, 1);
    // Local and UTC dates can differ: at 01:00 on the 2nd in a zone two hours ahead of UTC, one
    // day gives the folder of the 2nd and then that of the 1st.
    for (const bool local : {true, false}) {
        for (int i = 0; i < count; ++i) {
            auto name = dayFolder(now - i * 86'400.0, local);
            if (name && std::find(names.begin(), names.end(), *name) == names.end())
                names.push_back(std::move(*name));
        }
    }
    return names;
}

std::vector<CodexRolloutFile> CodexRolloutReader::filesOfLastDays(int days, Date now) const {
    std::vector<CodexRolloutFile> files;
    for (const auto& day : dayFolders(days, now)) {
        const auto folder = sessionsDirectory / day;
        std::error_code ec;
        // A missing day folder sets `ec` instead of throwing and skips the loop, so the other days
        // are still listed.
        std::filesystem::directory_iterator it(folder, ec);
        for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!name.starts_with(namePrefix) || !name.ends_with(nameSuffix)) continue;
            const auto path = folder / name;
            struct stat info {};
            if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue; // vanished, or a folder
            const std::string_view stem = std::string_view(name).substr(0, name.size() - nameSuffix.size());
            // UUID text has 36 characters. For a shorter stem the unsigned subtraction would wrap
            // and substr would throw.
            const auto tail = stem.size() >= 36 ? stem.substr(stem.size() - 36) : std::string_view{};
            files.push_back({
                .url = path,
                .sessionID = isUUIDText(tail) ? std::optional<std::string>(tail) : std::nullopt,
                .lastWrite =
                    static_cast<Date>(info.st_mtim.tv_sec) + static_cast<Date>(info.st_mtim.tv_nsec) / 1e9,
                .size = info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size),
            });
        }
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.lastWrite > b.lastWrite; });
    return files;
}

std::optional<std::string> CodexRolloutReader::sessionCwd(const std::filesystem::path& file) {
    const auto open = ReadOnlyFile::open(file);
    if (!open) return std::nullopt;
    // Each window starts again at byte 0. A file of exactly 65,536 bytes without a line feed fills
    // the first window, so only the second, coming back short, shows that the line is complete.
    for (const std::size_t window : firstLineWindows) {
        const auto bytes = open->read(0, window);
        if (!bytes || bytes->empty()) return std::nullopt;
        const auto lineFeed = bytes->find('\n');
        if (lineFeed != std::string::npos)
            return sessionCwdOfFirstLine(std::string_view(*bytes).substr(0, lineFeed));
        if (bytes->size() < window) return sessionCwdOfFirstLine(*bytes); // the whole file is the first line
    }
    return std::nullopt;
}

std::optional<std::string> CodexRolloutReader::sessionCwdOfFirstLine(std::string_view firstLine) {
    const auto line = json::parse(firstLine);
    if (!line || !line->is_object() || stringMember(*line, "type") != "session_meta") return std::nullopt;
    const Json* payload = json::member(*line, "payload");
    if (!payload || !payload->is_object()) return std::nullopt;
    return stringMember(*payload, "cwd");
}

std::optional<CodexRolloutReader::Record> CodexRolloutReader::record(std::string_view line) {
    if (line.find(eventNeedle) == std::string_view::npos &&
        line.find(contextNeedle) == std::string_view::npos)
        return std::nullopt;
    const auto value = json::parse(line);
    if (!value || !value->is_object()) return std::nullopt;
    const auto type = stringMember(*value, "type");
    const Json* payload = json::member(*value, "payload");
    if (!type || !payload || !payload->is_object()) return std::nullopt;

    // A needle can also match inside ordinary text, so the decoded type decides. A context line
    // without a cwd still gives a record.
    if (*type == contextNeedle) return ContextRecord{stringMember(*payload, "cwd")};
    if (*type != eventNeedle) return std::nullopt;
    const auto eventType = stringMember(*payload, "type");
    if (!eventType) return std::nullopt;
    const auto kind = decodeName<CodexTurnState::Marker>(*eventType);
    if (!kind) return std::nullopt; // some other event
    // Both kinds of end use "completed_at". A marker without a usable time is still returned, with
    // `at` empty.
    auto at = dateMember(*payload, *kind == CodexTurnState::Marker::started ? "started_at" : "completed_at");
    if (!at) at = dateMember(*value, "timestamp");
    return MarkerRecord{*kind, stringMember(*payload, "turn_id"), at};
}

void CodexRolloutReader::BackwardScan::take(std::string_view line) {
    if (settled) return;
    const auto decoded = record(line);
    if (!decoded) return;
    if (const auto* context = std::get_if<ContextRecord>(&*decoded)) {
        if (!turn.cwd) turn.cwd = context->cwd;
        return;
    }
    const auto& marker = std::get<MarkerRecord>(*decoded);
    if (!turn.lastMarker) { // the newest marker of the file
        turn.lastMarker = marker.kind;
        turn.turnID = marker.turnID;
        turn.markerAt = marker.at;
    }
    if (CodexTurnState::isEnd(marker.kind)) {
        // An end with an id cancels only the start of that turn; one without an id cancels
        // whichever start is met next.
        if (marker.turnID)
            endedTurns.insert(*marker.turnID);
        else
            endedWithoutID = true;
        return;
    }
    // The newest start decides: it runs unless a newer end names it (or names no turn).
    const bool inProgress =
        !endedWithoutID && (marker.turnID ? !endedTurns.contains(*marker.turnID) : endedTurns.empty());
    // If the file holds a start of turn a and then an end of turn b, the end is recorded first,
    // yet a still runs. The marker fields then move to a, so that they agree with turnInProgress.
    if (inProgress && CodexTurnState::isEnd(*turn.lastMarker)) {
        turn.lastMarker = CodexTurnState::Marker::started;
        turn.turnID = marker.turnID;
        turn.markerAt = marker.at;
    }
    turn.turnInProgress = inProgress;
    settled = true;
}

} // namespace velkaro
