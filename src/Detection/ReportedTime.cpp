/*
 * Turns a JSON value into seconds since 1970. Text goes through a strict left-to-right parser
 * whose helpers share one position and move it only past what they accepted; numbers are scaled by
 * their size. Field ranges are checked after the whole text has matched, and only then is the
 * calendar date converted to a day count. Every failure gives an empty result.
 */
#include "Detection/ReportedTime.hpp"

#include <cmath>
#include <cstdint>

namespace velkaro::ReportedTime {
namespace {

// Reads exactly `count` digits at `pos`.
bool digits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
    // Checked before any character is read, so text that ends early fails instead of being read
    // past its end. On failure `pos` stays put, but `value` may already be overwritten.
    if (pos + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `month` must be 1 to 12, because it indexes the table; the caller checks that first.
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    // Counts years from March, so that a leap day falls at the end of the year and shifts no later
    // month. January and February therefore belong to the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Day of the March-based year, from 0. For 1970-01-01, `y` is 1969, `era` 4, `yoe` 369, this
    // line gives 306 and `doe` is 135080; 4 * 146097 + 135080 - 719468 is 0.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

std::optional<Date> parseInternetDateTime(std::string_view text) {
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(text, pos, 4, year) || !expect(text, pos, '-') || !digits(text, pos, 2, month) ||
        !expect(text, pos, '-') || !digits(text, pos, 2, day))
        return std::nullopt;
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return std::nullopt;
    ++pos;
    if (!digits(text, pos, 2, hour) || !expect(text, pos, ':') || !digits(text, pos, 2, minute) ||
        !expect(text, pos, ':') || !digits(text, pos, 2, second))
        return std::nullopt;
    double fraction = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        // Nine digits (nanoseconds) are kept; further digits are read and dropped.
        std::int64_t numerator = 0, denominator = 1;
        const std::size_t start = pos;
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
            // Skips the arithmetic but still advances `pos`, so a long fraction is consumed while
            // both integers stay far below overflow. ".125" ends as 125 / 1000.
            if (pos - start >= 9) continue;
            numerator = numerator * 10 + (text[pos] - '0');
            denominator *= 10;
        }
        // A point without a digit after it is refused.
        if (pos == start) return std::nullopt;
        fraction = static_cast<double>(numerator) / static_cast<double>(denominator);
    }
    int offsetMinutes = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int offsetHours = 0, offsetMins = 0;
        if (!digits(text, pos, 2, offsetHours) || !expect(text, pos, ':') ||
            !digits(text, pos, 2, offsetMins))
            return std::nullopt;
        if (offsetHours > 23 || offsetMins > 59) return std::nullopt;
        offsetMinutes = sign * (offsetHours * 60 + offsetMins);
    } else {
        return std::nullopt; // a zone is required
    }
    // Trailing characters, even a blank, make the whole text invalid.
    if (pos != text.size()) return std::nullopt;
    // The month test has to come before daysInMonth(), which short-circuiting ensures.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt; // 60: a leap second
    const std::int64_t days = daysFromCivil(year, month, day);
    // Local time minus its offset is UTC: 14:03:27+02:00 has an offset of 120 minutes and becomes
    // 12:03:27. A second of 60 runs over into the next minute.
    const std::int64_t whole = days * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
    return static_cast<Date>(whole) + fraction;
}

std::optional<Date> dateMember(const json::Json& object, std::string_view key) {
    const json::Json* value = json::member(object, key);
    return value ? date(*value) : std::nullopt;
}

std::optional<Date> date(const json::Json& value) {
    if (value.is_string()) return parseInternetDateTime(value.get_ref<const std::string&>());
    if (!value.is_number()) return std::nullopt;
    const double number = value.get<double>();
    if (!std::isfinite(number) || number <= 0) return std::nullopt;
    // 1760018607000 is taken as milliseconds and gives 1760018607, whereas 1760018607 is below the
    // limit and stays as it is.
    return number >= 1e11 ? number / 1000 : number;
}

} // namespace velkaro::ReportedTime
