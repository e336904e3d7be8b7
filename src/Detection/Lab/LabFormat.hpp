#pragma once

#include "Detection/DetectionSettings.hpp"
#include "Detection/Evidence.hpp"
#include "Detection/HoldPolicy.hpp"
#include "Detection/NameCoded.hpp"
#include "Detection/ReportedState.hpp"
#include "Platform/Clocks.hpp"
#include "Platform/Json.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A lab recording: JSON Lines, one compact object per line with every key sorted, "/" not
// escaped, dates as seconds since 1970 rounded to the millisecond, absent optionals left
// out. A header line first, then one line per detection sample, with the marks a person
// adds while it runs standing among them in arrival order. Nothing written carries a
// file-system path.
namespace velkaro {

// The true state of an agent as a person marks it.
enum class LabTruth { working, waiting, idle, gone };

template <> struct NameTable<LabTruth> {
    static constexpr std::string_view typeName = "LabTruth";
    static constexpr std::array<std::pair<LabTruth, std::string_view>, 4> entries{{
        {LabTruth::working, "working"},
        {LabTruth::waiting, "waiting"},
        {LabTruth::idle, "idle"},
        {LabTruth::gone, "gone"},
    }};
};

inline constexpr std::array<LabTruth, 4> allLabTruths{LabTruth::working, LabTruth::waiting, LabTruth::idle,
                                                      LabTruth::gone};

// The truth of an exact name ("working", "waiting", "idle", "gone"); nothing for any other text.
[[nodiscard]] std::optional<LabTruth> labTruth(std::string_view name);

struct LabHeader {
    std::string label;
    Date startedAt = 0;
    std::string app;   // the application's version text
    std::string os;    // the operating system's version text
    std::string model; // the hardware model, "unknown" when it cannot be read
    std::int64_t catalog = 5;
    std::int64_t frameVersion = 1;
    std::string mode = "agentWorking"; // an awake mode's stored text
    DetectionSettings settings;
    std::optional<double> wronglyHeldBudget; // seconds

    bool operator==(const LabHeader&) const = default;
};

// A person's statement of the true state of one agent at one moment.
struct LabMark {
    Date at = 0;
    std::string agent; // "*", an agent id, or an agent id, ":" and a process id
    LabTruth truth = LabTruth::working;
    std::optional<std::string> note;

    bool operator==(const LabMark&) const = default;
};

// The live verdict of one agent process in a sample.
struct LabVerdict {
    std::string id;
    std::int32_t pid = 0;
    ReportedState state = ReportedState::idle;
    std::string why;                 // the verdict reason's code
    std::optional<std::string> hold; // "working", "waiting", "finished" or "open"; none when it holds nothing

    bool operator==(const LabVerdict&) const = default;
};

// The live keep-awake decision of a sample.
struct LabHold {
    bool on = false;
    bool lid = false;
    std::string headline;

    bool operator==(const LabHold&) const = default;
};

// One line of a recording; each key is optional.
struct LabLine {
    std::optional<LabHeader> header;
    std::optional<LabMark> mark;
    std::optional<EvidenceFrame> frame;
    std::optional<std::vector<LabVerdict>> verdicts;
    std::optional<LabHold> hold;
    std::optional<double> ms; // the sample's cost in milliseconds

    bool operator==(const LabLine&) const = default;
};

struct LabSample {
    EvidenceFrame frame;
    std::vector<LabVerdict> verdicts; // empty when the line had none
    std::optional<LabHold> hold;
    std::optional<double> ms;

    bool operator==(const LabSample&) const = default;
};

struct LabRecording {
    std::optional<LabHeader> header;
    std::vector<LabSample> samples; // in file order
    std::vector<LabMark> marks;     // ascending by time; equal times in file order

    bool operator==(const LabRecording&) const = default;
};

// The lab's own failures; `description()` is the message shown to the user.
struct LabError {
    enum class Kind { unreadableLine, cannotWrite, noRecording };

    Kind kind = Kind::noRecording;
    std::int64_t line = 0; // unreadableLine: counted over the non-empty lines, from 1
    std::string path;      // cannotWrite

    [[nodiscard]] static LabError unreadableLine(std::int64_t line) {
        return {Kind::unreadableLine, line, {}};
    }
    [[nodiscard]] static LabError cannotWrite(std::string path) {
        return {Kind::cannotWrite, 0, std::move(path)};
    }
    [[nodiscard]] static LabError noRecording() { return {Kind::noRecording, 0, {}}; }

    [[nodiscard]] std::string description() const;

    bool operator==(const LabError&) const = default;
};

// A failure of a lab operation that touches the system: one of the lab's own errors, or
// the text of an error from the system or the encoder.
struct LabFailure {
    std::variant<LabError, std::string> error;

    [[nodiscard]] std::string description() const;

    bool operator==(const LabFailure&) const = default;
};

namespace LabFormat {

// The text of `line`: the compact object and one line feed. An error when a number in it
// is not finite; nothing is written then.
[[nodiscard]] std::expected<std::string, std::string> line(const LabLine& line);

// The line of one detection sample: the frame without paths, one verdict per agent hold,
// the decision with paths taken out of the headline, and the cost in milliseconds with two
// decimals when `cost` (seconds) is given. Never fails.
[[nodiscard]] LabLine sample(const EvidenceFrame& frame, const HoldDecision& decision,
                             std::optional<double> cost);

// The word of a hold cause in lines and status lines: "working", "waiting", "finished", "open".
[[nodiscard]] std::string_view holdWord(HoldCause cause);

// Copies without file-system paths: agent ids, display names and report details of a
// frame; the label, the user's agent names and the agent-rule keys of a header (of two
// keys that become equal, the first in key order keeps its rule).
[[nodiscard]] EvidenceFrame scrubbed(EvidenceFrame frame);
[[nodiscard]] LabHeader scrubbed(LabHeader header);

// A text without "/" unchanged; otherwise the part after the last "/", kept behind the
// "user:" prefix of agents the user added.
[[nodiscard]] std::string withoutPath(std::string_view text);

// The whole text of a recording. Blank lines are skipped; a line that cannot be read fails
// the parse with its number, except the last line, which a running recording may have
// torn: it is left out.
[[nodiscard]] std::expected<LabRecording, LabError> recording(std::string_view text);

// The JSON form of one line, and a line read back from one (an error text for a value that
// is no object, lacks a required key, has a value of the wrong type or an unknown name).
[[nodiscard]] json::Json encode(const LabLine& line);
[[nodiscard]] json::Decoded<LabLine> decodeLine(const json::Json& object);

} // namespace LabFormat

} // namespace velkaro
