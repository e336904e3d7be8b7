/*
 * Turns the JSON files under .claude/sessions and .claude/jobs into typed session and job states.
 * A session is looked up by pid and a job by its id; both paths read a size-limited file, decode
 * it as an object and then map its members. The status or phase is required, so a file without a
 * recognised one gives nothing, while the other members may be missing without spoiling the
 * result. The caller supplies the current time, and the readers keep nothing from one call to the
 * next.
 */
#include "Detection/Readers/ClaudeSessionStateReader.hpp"

#include "Detection/ReportedTime.hpp"
#include "Detection/SessionHint.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Json.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <limits>

namespace velkaro {
namespace {

using json::stringMember;
using ReportedTime::dateMember;

using json::Json;


// Valid JSON that is not an object, such as an array or a bare number, is rejected here so that
// the member lookups can rely on an object.
std::optional<Json> decodeObject(std::string_view bytes) {
    auto value = json::parse(bytes);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

// An unknown status gives nothing, and parse then drops the whole file rather than reporting a
// guessed state.
std::optional<ReportedState> stateOfStatus(std::string_view status) {
    if (status == "busy" || status == "shell") return ReportedState::working;
    if (status == "waiting") return ReportedState::waitingForUser;
    if (status == "idle") return ReportedState::idle;
    return std::nullopt;
}

// "spare" wins unless it is false (or 0); then "kind" when it is text.
std::optional<ClaudeSessionState::Kind> kindOf(const Json& object) {
    using Kind = ClaudeSessionState::Kind;
    // A value such as true, 1 or any text therefore makes the session a spare one, and "kind" is
    // not looked at.
    if (const Json* spare = json::member(object, "spare")) {
        const bool isFalse =
            spare->is_boolean() ? !spare->get<bool>() : spare->is_number() && spare->get<double>() == 0;
        if (!isFalse) return Kind::spare();
    }
    const auto kind = stringMember(object, "kind");
    if (!kind) return std::nullopt;
    if (*kind == "interactive") return Kind::interactive();
    if (*kind == "bg") return Kind::background();
    // Unrecognised text is kept, so it stays distinct from a missing kind.
    return Kind::other(*kind);
}

std::optional<std::int32_t> pidOf(const Json& object) {
    const Json* value = json::member(object, "pid");
    const auto pid = value ? json::asInt(*value) : std::nullopt;
    // Checked before narrowing, which would otherwise wrap: 4294967297 would become pid 1. A
    // rejected value counts as no pid at all.
    if (!pid || *pid < std::numeric_limits<std::int32_t>::min() ||
        *pid > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*pid);
}

} // namespace

// Works from the raw status because "busy" and "shell" share the state working and could not be
// told apart by it. An idle session has no detail.
std::optional<std::string> ClaudeSessionState::detail() const {
    if (rawStatus == "busy") return "in a turn";
    if (rawStatus == "shell") return "background work running";
    if (rawStatus == "waiting") return "waiting for you";
    return std::nullopt;
}

StateReport ClaudeSessionState::report(Date now) const {
    // The report carries the caller's time, not the state's own observedAt. With "shell" it says
    // working and turn ended at once: the turn is over while background work goes on.
    return {
        .state = state,
        .since = statusUpdatedAt,
        .observedAt = now,
        .source = StateReport::Source::claudeSessionFile,
        .detail = detail(),
        .turnEnded = rawStatus == "shell",
        .failed = false,
    };
}

ClaudeSessionStateReader ClaudeSessionStateReader::forHome(const std::filesystem::path& home) {
    return {home / ".claude/sessions"};
}

std::filesystem::path ClaudeSessionStateReader::path(std::int32_t pid) const {
    return sessionsDirectory / (std::to_string(pid) + ".json");
}

std::optional<ClaudeSessionState> ClaudeSessionStateReader::state(std::int32_t pid, Date now) const {
    const auto bytes = smallFile(path(pid), fileLimit);
    if (!bytes) return std::nullopt;
    auto state = parse(*bytes, now);
    if (!state) return std::nullopt;
    if (state->pid && *state->pid != pid) return std::nullopt; // another process's file
    // Here the file's pid is either absent or equal to the one asked for, so a returned state has
    // its pid set even when the file names none.
    state->pid = pid;
    return state;
}

std::optional<ClaudeSessionState> ClaudeSessionStateReader::parse(std::string_view bytes, Date now) {
    const auto object = decodeObject(bytes);
    if (!object) return std::nullopt;
    const auto status = stringMember(*object, "status");
    if (!status) return std::nullopt;
    const auto state = stateOfStatus(*status);
    if (!state) return std::nullopt;

    auto updatedAt = dateMember(*object, "statusUpdatedAt");
    // The general update time is a fallback, used only when the status has no usable time of its
    // own.
    if (!updatedAt) updatedAt = dateMember(*object, "updatedAt");
    return ClaudeSessionState{
        .state = *state,
        .rawStatus = *status,
        .statusUpdatedAt = updatedAt,
        .pid = pidOf(*object),
        .kind = kindOf(*object),
        .sessionID = stringMember(*object, "sessionId"),
        .jobID = stringMember(*object, "jobId"),
        .cwd = stringMember(*object, "cwd"),
        .version = stringMember(*object, "version"),
        .name = SessionHint::cleaned(stringMember(*object, "name")),
        .observedAt = now,
    };
}

std::optional<std::string> ClaudeSessionStateReader::smallFile(const std::filesystem::path& file,
                                                               std::size_t limit) {
    return readSmallFile(file, limit);
}

// A blocked job still counts as working while it has tasks in flight: blocked with 2 tasks is
// working, blocked with 0 is not.
bool ClaudeJobState::isWorking() const {
    return phase == Phase::working || (phase == Phase::blocked && tasksInFlight > 0);
}

ClaudeJobStateReader ClaudeJobStateReader::forHome(const std::filesystem::path& home) {
    return {home / ".claude/jobs"};
}

// The id becomes a folder name in path, so only letters, marks and numbers of any script, "-" and
// "_" pass. That keeps out "/" and ".", and so an id such as ".." that would lead out of the jobs
// folder.
bool ClaudeJobStateReader::isValidJobID(std::string_view jobID) {
    // The upper bound makes the cast to a 32-bit length below exact; U8_NEXT works with such
    // indexes.
    if (jobID.empty() || jobID.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(jobID.data());
    const auto length = static_cast<std::int32_t>(jobID.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 scalar = 0;
        // Moves `i` past the whole character, which is why the loop header has no increment, and
        // gives a negative scalar for malformed bytes.
        U8_NEXT(bytes, i, length, scalar);
        if (scalar < 0) return false; // not UTF-8
        if (scalar == '-' || scalar == '_') continue;
        // The character's category is a single bit, tested against the three allowed groups at
        // once.
        if ((U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0) return false;
    }
    return true;
}

std::optional<std::filesystem::path> ClaudeJobStateReader::path(std::string_view jobID) const {
    if (!isValidJobID(jobID)) return std::nullopt;
    return jobsDirectory / std::string(jobID) / "state.json";
}

std::optional<ClaudeJobState> ClaudeJobStateReader::state(std::string_view jobID, Date now) const {
    // An invalid id ends here, before any file is opened.
    const auto file = path(jobID);
    if (!file) return std::nullopt;
    const auto bytes = ClaudeSessionStateReader::smallFile(*file, ClaudeSessionStateReader::fileLimit);
    if (!bytes) return std::nullopt;
    return parse(*bytes, now);
}

std::optional<ClaudeJobState> ClaudeJobStateReader::parse(std::string_view bytes, Date now) {
    const auto object = decodeObject(bytes);
    if (!object) return std::nullopt;
    const auto phaseName = stringMember(*object, "state");
    if (!phaseName) return std::nullopt;
    const auto phase = decodeName<ClaudeJobState::Phase>(*phaseName);
    if (!phase) return std::nullopt;

    // The count stays 0 when "inFlight" is missing or not an object, or when "tasks" is not an
    // integer; a blocked job then counts as not working.
    std::int64_t tasks = 0;
    if (const Json* inFlight = json::member(*object, "inFlight"); inFlight && inFlight->is_object()) {
        const Json* count = json::member(*inFlight, "tasks");
        tasks = (count ? json::asInt(*count) : std::nullopt).value_or(0);
    }
    return ClaudeJobState{
        .phase = *phase,
        .tasksInFlight = tasks,
        .updatedAt = dateMember(*object, "updatedAt"),
        .sessionID = stringMember(*object, "sessionId"),
        .cwd = stringMember(*object, "cwd"),
        .observedAt = now,
    };
}

} // namespace velkaro
