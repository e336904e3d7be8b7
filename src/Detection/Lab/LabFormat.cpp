/*
 * Converts lab recordings between memory and their line-by-line JSON text. On the way out, a
 * detection frame and its hold decision become one line value with paths cut from its names, which
 * is then encoded, dumped and closed with a line feed. On the way in, the text is split at line
 * feeds, the pieces are parsed and decoded in turn, and their parts are gathered into a recording.
 * The encoder and decoder of a part mirror each other key by key, so a key changed on one side has
 * to change on the other.
 */
#include "Detection/Lab/LabFormat.hpp"

#include "Detection/EvidenceCoding.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velkaro {
namespace {

using json::Decoded;
using json::Json;

constexpr std::string_view userPrefix = "user:";

// Headers, marks and frames take their date coding from here for writing as well as reading, so
// both directions agree on how a time is stored.
const EvidenceCoding::DateCoding& dates() {
    static const EvidenceCoding::DateCoding coding = EvidenceCoding::DateCoding::millisecondSeconds();
    return coding;
}


// A missing key and a value that is no date fail with different texts, so the message tells which
// of the two happened.
Decoded<Date> requiredDate(const Json& object, std::string_view key) {
    const Json* value = json::member(object, key);
    if (!value) return std::unexpected("No value for key \"" + std::string(key) + "\"");
    auto date = dates().read(*value);
    if (!date) return std::unexpected("Expected a date for key \"" + std::string(key) + "\"");
    return *date;
}

// Fetches the text first and only then looks it up among the names of `T`; an error of either step
// is handed on.
template <class T> Decoded<T> requiredNamed(const Json& object, std::string_view key) {
    auto text = json::requiredString(object, key);
    if (!text) return std::unexpected(text.error());
    return decodeName<T>(*text);
}

// The range is checked on the wide value before the cast, because narrowing would silently change
// it: 2147483648 is refused here instead of turning into a negative number.
Decoded<std::int32_t> requiredInt32(const Json& object, std::string_view key) {
    auto value = json::requiredInt(object, key);
    if (!value) return std::unexpected(value.error());
    if (*value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
        return std::unexpected("Expected a 32-bit integer for key \"" + std::string(key) + "\"");
    return static_cast<std::int32_t>(*value);
}

Json encode(const LabHeader& h) {
    Json object = Json::object();
    object["label"] = h.label;
    object["startedAt"] = dates().write(h.startedAt);
    object["app"] = h.app;
    object["os"] = h.os;
    object["model"] = h.model;
    object["catalog"] = h.catalog;
    object["frameVersion"] = h.frameVersion;
    object["mode"] = h.mode;
    object["settings"] = h.settings.toJson();
    if (h.wronglyHeldBudget) object["wronglyHeldBudget"] = *h.wronglyHeldBudget;
    return object;
}

Json encode(const LabMark& m) {
    Json object = Json::object();
    object["at"] = dates().write(m.at);
    object["agent"] = m.agent;
    object["truth"] = std::string(codedName(m.truth));
    if (m.note) object["note"] = *m.note;
    return object;
}

Json encode(const LabVerdict& v) {
    Json object = Json::object();
    object["id"] = v.id;
    object["pid"] = v.pid;
    object["state"] = std::string(codedName(v.state));
    object["why"] = v.why;
    if (v.hold) object["hold"] = *v.hold;
    return object;
}

Json encode(const LabHold& h) {
    return Json{{"on", h.on}, {"lid", h.lid}, {"headline", h.headline}};
}

// The start values of `LabHeader`, such as the catalog number and the mode, do not stand in for
// missing keys: apart from `wronglyHeldBudget`, each key is read as required.
Decoded<LabHeader> decodeHeader(const Json& object) {
    if (!object.is_object()) return std::unexpected(std::string("Expected an object for a header"));
    LabHeader h;
    VELKARO_TRY(h.label, json::requiredString(object, "label"));
    VELKARO_TRY(h.startedAt, requiredDate(object, "startedAt"));
    VELKARO_TRY(h.app, json::requiredString(object, "app"));
    VELKARO_TRY(h.os, json::requiredString(object, "os"));
    VELKARO_TRY(h.model, json::requiredString(object, "model"));
    VELKARO_TRY(h.catalog, json::requiredInt(object, "catalog"));
    VELKARO_TRY(h.frameVersion, json::requiredInt(object, "frameVersion"));
    VELKARO_TRY(h.mode, json::requiredString(object, "mode"));
    const Json* settings = json::member(object, "settings");
    if (!settings) return std::unexpected(std::string("No value for key \"settings\""));
    VELKARO_TRY(h.settings, DetectionSettings::fromJson(*settings));
    VELKARO_TRY(h.wronglyHeldBudget, json::optionalDouble(object, "wronglyHeldBudget"));
    return h;
}

Decoded<LabMark> decodeMark(const Json& object) {
    if (!object.is_object()) return std::unexpected(std::string("Expected an object for a mark"));
    LabMark m;
    VELKARO_TRY(m.at, requiredDate(object, "at"));
    VELKARO_TRY(m.agent, json::requiredString(object, "agent"));
    VELKARO_TRY(m.truth, requiredNamed<LabTruth>(object, "truth"));
    VELKARO_TRY(m.note, json::optionalString(object, "note"));
    return m;
}

Decoded<LabVerdict> decodeVerdict(const Json& object) {
    if (!object.is_object()) return std::unexpected(std::string("Expected an object for a verdict"));
    LabVerdict v;
    VELKARO_TRY(v.id, json::requiredString(object, "id"));
    VELKARO_TRY(v.pid, requiredInt32(object, "pid"));
    VELKARO_TRY(v.state, requiredNamed<ReportedState>(object, "state"));
    VELKARO_TRY(v.why, json::requiredString(object, "why"));
    VELKARO_TRY(v.hold, json::optionalString(object, "hold"));
    return v;
}

Decoded<LabHold> decodeHold(const Json& object) {
    if (!object.is_object()) return std::unexpected(std::string("Expected an object for a hold"));
    LabHold h;
    VELKARO_TRY(h.on, json::requiredBool(object, "on"));
    VELKARO_TRY(h.lid, json::requiredBool(object, "lid"));
    VELKARO_TRY(h.headline, json::requiredString(object, "headline"));
    return h;
}

// An empty `from` would match at every position, so it is turned away first. The search resumes
// behind the inserted text; a replacement that itself contains `from` is therefore not replaced
// again, and the loop comes to an end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

// The error text of the name lookup is dropped, as the caller only learns whether the name is
// known.
std::optional<LabTruth> labTruth(std::string_view name) {
    auto truth = decodeName<LabTruth>(name);
    if (!truth) return std::nullopt;
    return *truth;
}

std::string LabError::description() const {
    switch (kind) {
    case Kind::unreadableLine:
        return "Line " + std::to_string(line) + " of the recording cannot be read.";
    case Kind::cannotWrite:
        return "Cannot write to " + path + ".";
    case Kind::noRecording:
        return "No recording is running. Start one with --lab-record.";
    }
    // Reached only by a value outside the enumerators. With no default case in the switch, a
    // compiler can warn when a new kind is left without a text.
    return {};
}

std::string LabFailure::description() const {
    if (const auto* lab = std::get_if<LabError>(&error)) return lab->description();
    return std::get<std::string>(error);
}

namespace LabFormat {

// The views refer to string literals, so they stay valid without an owner.
std::string_view holdWord(HoldCause cause) {
    switch (cause) {
    case HoldCause::working:
        return "working";
    case HoldCause::waitingForUser:
        return "waiting";
    case HoldCause::finishedRecently:
        return "finished";
    case HoldCause::open:
        return "open";
    }
    return {};
}

// The calls for header, mark, verdict and hold are qualified because the `encode` of this
// namespace hides the overloads of the enclosing one.
Json encode(const LabLine& line) {
    Json object = Json::object();
    if (line.header) object["header"] = velkaro::encode(*line.header);
    if (line.mark) object["mark"] = velkaro::encode(*line.mark);
    if (line.frame) object["frame"] = EvidenceCoding::encode(*line.frame, dates());
    // A list that is present but empty is written as an empty array, which keeps it distinct from
    // a line that has no verdicts at all.
    if (line.verdicts) {
        Json verdicts = Json::array();
        for (const auto& verdict : *line.verdicts)
            verdicts.push_back(velkaro::encode(verdict));
        object["verdicts"] = std::move(verdicts);
    }
    if (line.hold) object["hold"] = velkaro::encode(*line.hold);
    if (line.ms) object["ms"] = *line.ms;
    return object;
}

// Looks up the known keys only, so other keys are passed over without an error. A part that is
// there but cannot be decoded fails the line as a whole.
Decoded<LabLine> decodeLine(const Json& object) {
    if (!object.is_object()) return std::unexpected(std::string("Expected an object for a line"));
    LabLine line;
    if (const Json* header = json::member(object, "header")) VELKARO_TRY(line.header, decodeHeader(*header));
    if (const Json* mark = json::member(object, "mark")) VELKARO_TRY(line.mark, decodeMark(*mark));
    if (const Json* frame = json::member(object, "frame"))
        VELKARO_TRY(line.frame, EvidenceCoding::decodeFrame(*frame, dates()));
    if (const Json* verdicts = json::member(object, "verdicts")) {
        if (!verdicts->is_array())
            return std::unexpected(std::string("Expected an array for key \"verdicts\""));
        // Set before the loop, so that an empty array reads back as an empty list and not as an
        // absent one.
        line.verdicts.emplace();
        for (const auto& element : *verdicts) {
            auto verdict = decodeVerdict(element);
            if (!verdict) return std::unexpected(verdict.error());
            line.verdicts->push_back(std::move(*verdict));
        }
    }
    if (const Json* hold = json::member(object, "hold")) VELKARO_TRY(line.hold, decodeHold(*hold));
    VELKARO_TRY(line.ms, json::optionalDouble(object, "ms"));
    return line;
}

// JSON escapes a line feed inside a string, so the one appended here is the only one in the text.
// `recording` relies on this when it splits at line feeds.
std::expected<std::string, std::string> line(const LabLine& line) {
    auto text = json::dump(encode(line));
    if (!text) return std::unexpected(std::string("The line holds a number that is not finite."));
    text->push_back('\n');
    return std::move(*text);
}

// "user:/opt/bin/tool" becomes "user:tool" and "/opt/bin/tool" becomes "tool"; a text that ends in
// "/" leaves nothing behind the slash. A result holds no slash, so a second pass changes nothing.
std::string withoutPath(std::string_view text) {
    const auto slash = text.rfind('/');
    if (slash == std::string_view::npos) return std::string(text);
    const std::string_view last = text.substr(slash + 1);
    if (text.starts_with(userPrefix)) return std::string(userPrefix) + std::string(last);
    return std::string(last);
}

// Works on its own copy, so the caller's frame keeps its paths. A detail is cut as one text, not
// word by word: "read a/b.txt now" becomes "b.txt now".
EvidenceFrame scrubbed(EvidenceFrame frame) {
    for (auto& evidence : frame.agents) {
        evidence.agentID = withoutPath(evidence.agentID);
        evidence.displayName = withoutPath(evidence.displayName);
        if (evidence.reported && evidence.reported->detail)
            evidence.reported->detail = withoutPath(*evidence.reported->detail);
    }
    return frame;
}

// `encode` writes the header's texts as they stand, so a header has to pass through here before it
// is encoded if its paths are to stay out of the recording.
LabHeader scrubbed(LabHeader header) {
    header.label = withoutPath(header.label);
    for (auto& name : header.settings.userAgentNames)
        name = withoutPath(name);
    // Map keys cannot be changed in place, so the rules move to a new map. With "/a/tool" and
    // "/b/tool" both turning into "tool", the rule of "/a/tool" stays, because `emplace` does not
    // overwrite.
    std::map<std::string, AgentRule> rules;
    for (const auto& [agentID, rule] : header.settings.agentRules)
        rules.emplace(withoutPath(agentID), rule); // the first of two equal keys keeps its rule
    header.settings.agentRules = std::move(rules);
    return header;
}

// The verdicts come from the decision and not from the frame, in the order of its per-agent holds.
// An agent without a hold cause still gets a verdict, just without the hold word.
LabLine sample(const EvidenceFrame& frame, const HoldDecision& decision, std::optional<double> cost) {
    std::vector<LabVerdict> verdicts;
    verdicts.reserve(decision.perAgent.size());
    std::string headline = decision.headline.text();
    for (const auto& hold : decision.perAgent) {
        const auto& reading = hold.reading;
        verdicts.push_back(LabVerdict{
            .id = withoutPath(reading.agentID),
            .pid = reading.identity.pid,
            .state = reading.verdict.state,
            .why = reading.verdict.reason.code(),
            .hold = hold.cause ? std::optional<std::string>(holdWord(*hold.cause)) : std::nullopt,
        });
    }
    // Each name is replaced inside the headline, since `withoutPath` on the whole headline would
    // also cut off the words before the last slash. Names without a slash need no change and are
    // skipped.
    for (const auto& hold : decision.perAgent) {
        const std::string& name = hold.reading.displayName;
        if (name.find('/') != std::string::npos) replaceAll(headline, name, withoutPath(name));
    }
    LabLine line;
    line.frame = scrubbed(frame);
    line.verdicts = std::move(verdicts);
    line.hold = LabHold{.on = decision.hold, .lid = decision.lidClosedFlag, .headline = std::move(headline)};
    // Scales seconds to hundredths of a millisecond, rounds, and scales back to milliseconds:
    // 0.0123456 gives 1234.56, then 1235, then 12.35.
    if (cost) line.ms = std::round(*cost * 100000) / 100;
    return line;
}

std::expected<LabRecording, LabError> recording(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0; start <= text.size();) {
        // Without a further line feed the search result is cut to the text's size, so a last line
        // with no line feed is still taken; `start` then passes the size and ends the loop.
        const auto end = std::min(text.find('\n', start), text.size());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }

    LabRecording recording;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::optional<LabLine> line;
        // Text that is no JSON and JSON that is no valid line both leave `line` empty and are
        // treated alike below. A recording whose only line is unreadable thus gives an empty
        // recording, not an error.
        if (auto value = json::parse(pieces[i])) {
            if (auto decoded = decodeLine(*value)) line = std::move(*decoded);
        }
        if (!line) {
            if (i + 1 == pieces.size()) break; // a torn last line of a recording still being written
            return std::unexpected(LabError::unreadableLine(static_cast<std::int64_t>(i + 1)));
        }
        // The first header wins and later ones are ignored. The checks are independent of each
        // other, so one line may supply a header, a mark and a sample together.
        if (line->header && !recording.header) recording.header = std::move(line->header);
        if (line->mark) recording.marks.push_back(std::move(*line->mark));
        // Only a frame makes a sample: verdicts, hold and cost on a line without one are dropped.
        if (line->frame)
            recording.samples.push_back(
                LabSample{.frame = std::move(*line->frame),
                          .verdicts = line->verdicts.value_or(std::vector<LabVerdict>{}),
                          .hold = std::move(line->hold),
                          .ms = line->ms});
    }
    std::ranges::stable_sort(recording.marks, {}, &LabMark::at);
    return recording;
}

} // namespace LabFormat


} // namespace velkaro
