#pragma once

#include "Detection/Evidence.hpp"
#include "Platform/Json.hpp"

#include <functional>
#include <string_view>

// The coded form of the evidence records: the file format of lab recordings. Short keys,
// a value written only when it carries information, fixed defaults for what is missing.
// A key that is not written is absent, never null; null reads as absent; a value of the
// wrong JSON type fails the record, also for optional keys; unknown keys are ignored.
namespace velkaro::EvidenceCoding {

// How dates are written and read; the rest of the form is fixed.
struct DateCoding {
    std::function<json::Json(Date)> write;
    // Nothing when the value cannot be a date in this coding.
    std::function<std::optional<Date>(const json::Json&)> read;

    // Seconds since 1970 as a JSON number, both ways.
    [[nodiscard]] static DateCoding secondsSince1970();
    // Seconds since 1970 rounded to the millisecond on writing (times 1000, rounded half
    // away from zero, divided by 1000); read as seconds since 1970.
    [[nodiscard]] static DateCoding millisecondSeconds();
};

[[nodiscard]] json::Json encode(const StateReport& report,
                                const DateCoding& dates = DateCoding::secondsSince1970());
[[nodiscard]] json::Json encode(const AgentEvidence& evidence,
                                const DateCoding& dates = DateCoding::secondsSince1970());
[[nodiscard]] json::Json encode(const FrameContext& context);
[[nodiscard]] json::Json encode(const EvidenceFrame& frame,
                                const DateCoding& dates = DateCoding::secondsSince1970());

// Each fails as a whole on a missing required key, a value of the wrong JSON type or an
// unknown name ("Unknown Source claudeSessionFile").
[[nodiscard]] json::Decoded<StateReport>
decodeReport(const json::Json& object, const DateCoding& dates = DateCoding::secondsSince1970());
[[nodiscard]] json::Decoded<AgentEvidence>
decodeEvidence(const json::Json& object, const DateCoding& dates = DateCoding::secondsSince1970());
[[nodiscard]] json::Decoded<FrameContext> decodeContext(const json::Json& object);
[[nodiscard]] json::Decoded<EvidenceFrame>
decodeFrame(const json::Json& object, const DateCoding& dates = DateCoding::secondsSince1970());

} // namespace velkaro::EvidenceCoding
