/*
 * Turns the raw text of payload fields into an ordering stamp, giving nothing as soon as a
 * required field fails. Both number parsers must consume the whole text, so a value with trailing
 * characters is refused, not cut short.
 */
#include "Detection/Hooks/HookStamp.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace velkaro {
namespace {

std::optional<double> wholeDouble(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const unsigned char first = static_cast<unsigned char>(text.front());
    // strtod skips leading white space itself, so the end test below would let " 5" through.
    if (first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    // A non-finite stamp could never be written back to a state file.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::int64_t> decimalInt64(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Refuses empty text and a lone sign, which would otherwise come out as 0.
    if (i == text.size()) return std::nullopt;
    // Accumulate as a negative number so that the minimum fits too.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, as signed overflow is undefined: at -922337203685477580 the
        // digit 8 still fits and gives the minimum, while 9 is refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The minimum has no positive counterpart, so 9223372036854775808 without a minus is out of
    // range.
    if (value == lowest) return std::nullopt;
    return -value;
}

} // namespace

std::optional<HookStamp> HookStamp::fromFields(const HookFields& fields) {
    const auto ts = fields.find("ts");
    if (ts == fields.end()) return std::nullopt;
    const auto tsValue = wholeDouble(ts->second);
    if (!tsValue) return std::nullopt;
    const auto seq = fields.find("seq");
    if (seq == fields.end()) return std::nullopt;
    const auto seqValue = decimalInt64(seq->second);
    if (!seqValue) return std::nullopt;
    HookStamp stamp{*tsValue, *seqValue, std::nullopt};
    const auto inst = fields.find("inst");
    if (inst != fields.end() && !inst->second.empty()) stamp.inst = inst->second;
    return stamp;
}

} // namespace velkaro
