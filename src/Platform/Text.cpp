/*
 * Helpers for text as raw bytes, independent of the locale. Most make one pass over their input
 * and return a new string, while trimming returns a view into the caller's text. UTF-8 repair
 * copies good sequences through and relies on a validator that reports either a sequence's length
 * or how many bytes to replace.
 */
#include "Platform/Text.hpp"

#include <charconv>
#include <cstddef>

namespace velkaro {

std::string lowercased(std::string_view text) {
    std::string lower(text);
    // Bytes of multi-byte UTF-8 characters are all 0x80 or above, so the range test leaves them
    // intact.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::string percentEncodedPath(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char byte : path) {
        // Where `char` is signed, a byte such as 0xC3 would be negative and index outside `hex`.
        // As unsigned it splits into 12 and 3 and gives "%C3".
        const auto c = static_cast<unsigned char>(byte);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += byte;
            continue;
        }
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0x0F];
    }
    return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += separator;
        result += parts[i];
    }
    return result;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // All-blank text has to leave here: `substr` throws when it starts at npos. Past this point a
    // non-blank exists, so `last` is found too.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::optional<long long> parseInteger(std::string_view text) {
    long long value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // `from_chars` reads "12a" as 12 without an error, so only `stop != end` rejects it. A number
    // too large for `long long` sets `error`.
    if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `at`, or 0 with `consumed` set to the length
// of the maximal subpart that has to be replaced.
std::size_t validSequence(std::string_view bytes, std::size_t at, std::size_t& consumed) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    // These bounds apply to the second byte only; later ones may be anything from 0x80 to 0xBF.
    // The raised lows for 0xE0 and 0xF0 rule out overlong forms.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
    } else {
        // Stray continuation bytes, 0xC0 and 0xC1 (overlong forms only) and leads above 0xF4 are
        // replaced one byte at a time.
        consumed = 1;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const std::size_t index = at + i;
        if (index >= bytes.size()) {
            consumed = i;
            return 0;
        }
        const unsigned char next = byte(index);
        const unsigned char min = i == 1 ? low : 0x80;
        const unsigned char max = i == 1 ? high : 0xBF;
        if (next < min || next > max) {
            // The offending byte is not consumed, since it may begin a character itself: E2 82 41
            // gives 2 here, so one U+FFFD is written and the "A" survives.
            consumed = i;
            return 0;
        }
    }
    return length;
}

} // namespace

std::string repairUTF8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
    if (at == bytes.size()) return std::string(bytes); // plain ASCII, the usual case

    std::string repaired(bytes.substr(0, at));
    repaired.reserve(bytes.size() + 8);
    while (at < bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            repaired.push_back(bytes[at++]);
            continue;
        }
        // Whenever the length is 0, `consumed` is set to at least 1, so the loop always advances.
        std::size_t consumed = 0;
        if (const std::size_t length = validSequence(bytes, at, consumed); length > 0) {
            repaired.append(bytes.substr(at, length));
            at += length;
        } else {
            repaired.append(replacement);
            at += consumed;
        }
    }
    return repaired;
}

} // namespace velkaro
