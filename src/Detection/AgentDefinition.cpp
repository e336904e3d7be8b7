/*
 * Lower-cases agent names and lists the names a definition's matchers look for. A name is decoded
 * one UTF-8 sequence at a time, mapped to lower case and encoded again, with malformed bytes
 * copied through. The mapping uses one locale object that is created on first use and shared by
 * later calls.
 */
#include "Detection/AgentDefinition.hpp"

#include "Platform/Text.hpp"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cwctype>
#include <locale.h>

namespace velkaro {
namespace {

// The locale whose character tables hold the Unicode case mappings; none when the system
// lacks it, and then only ASCII letters are lower-cased.
locale_t unicodeLocale() {
    // Created once and kept for the life of the process; a failed creation is remembered as null
    // and not retried.
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return locale;
}

// The code point of the UTF-8 sequence at the start of `text` and its length; length 0 when
// the bytes there are no well-formed sequence.
std::pair<char32_t, std::size_t> decodeOne(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Needs a non-empty text; the caller's loop condition ensures it.
    const unsigned char first = byte(0);
    std::size_t length = 0;
    char32_t value = 0;
    if (first < 0x80) return {first, 1};
    // 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 would pass 0x10FFFF.
    if (first >= 0xC2 && first <= 0xDF) length = 2, value = first & 0x1F;
    else if (first >= 0xE0 && first <= 0xEF) length = 3, value = first & 0x0F;
    else if (first >= 0xF0 && first <= 0xF4) length = 4, value = first & 0x07;
    else return {0, 0};
    if (text.size() < length) return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {0, 0};
        // Each continuation byte adds six bits: C3 89 gives 3, then 3 * 64 + 9 = 201, which is
        // U+00C9.
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // Indexed by length, to refuse overlong forms: E0 80 80 decodes to 0, below 0x800.
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0, 0};
    return {value, length};
}

void encodeOne(char32_t value, std::string& out) {
    if (value < 0x80) {
        out.push_back(static_cast<char>(value));
    } else if (value < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (value >> 6)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (value >> 12)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (value >> 18)));
        out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
}

} // namespace

std::string AgentDefinition::lowercasedName(std::string_view name) {
    std::string result;
    result.reserve(name.size());
    while (!name.empty()) {
        const auto [value, length] = decodeOne(name);
        // Dropping a single byte lets decoding resume at the next one, so a stray 0xFF before "A"
        // yields 0xFF and "a".
        if (length == 0) { // not UTF-8: the byte as it is
            result.push_back(name.front());
            name.remove_prefix(1);
            continue;
        }
        char32_t lower = value;
        if (value < 0x80) {
            lower = static_cast<char32_t>(std::tolower(static_cast<int>(value)));
        } else if (const locale_t locale = unicodeLocale()) {
            lower = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(value), locale));
        }
        // The encoded length may differ from the original, so the reserved size is just an
        // estimate.
        encodeOne(lower, result);
        name.remove_prefix(length);
    }
    return result;
}

std::vector<std::string> AgentDefinition::processNames() const {
    std::vector<std::string> names;
    for (const auto& matcher : matchers) {
        const auto* name = std::get_if<process_matcher::Name>(&matcher.process);
        // Matchers of other kinds carry no process name and are skipped; repeated names are kept.
        if (!name) continue;
        names.push_back(lowercasedName(name->name));
    }
    return names;
}

} // namespace velkaro
