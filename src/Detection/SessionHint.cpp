/*
 * Normalises a session title in two steps: white space is collapsed over Unicode code points, then
 * the result is cut to its maximum length as UTF-8. The stream operator prints a fixed word in
 * place of the contents.
 */
#include "Detection/SessionHint.hpp"

#include "Wording/Characters.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <ostream>

namespace velkaro {
namespace {

constexpr std::size_t maxCharacters = 60;

bool isASCII(const std::string& text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

std::optional<std::string> SessionHint::cleaned(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(*name);
    icu::UnicodeString joined;
    bool pendingBlank = false;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        // A code point outside the basic plane takes two UTF-16 units, so the index moves by its
        // real width.
        i += U16_LENGTH(c);
        if (u_isUWhiteSpace(c)) {
            // The blank is only remembered here and written before the next visible character.
            // Leading and trailing white space thus never reaches the output: " a \n b " becomes
            // "a b".
            pendingBlank = !joined.isEmpty();
            continue;
        }
        if (pendingBlank) joined.append(u' ');
        pendingBlank = false;
        joined.append(c);
    }
    std::string result;
    joined.toUTF8String(result);
    // Without line breaks every ASCII character is one user-perceived character.
    if (isASCII(result)) {
        // Cutting by bytes is right only here, where one byte is one character.
        if (result.size() > maxCharacters) result.resize(maxCharacters);
    } else {
        result = Characters::prefix(result, maxCharacters);
    }
    if (result.empty()) return std::nullopt;
    return result;
}

std::ostream& operator<<(std::ostream& out, const SessionHint&) {
    return out << "SessionHint";
}

} // namespace velkaro
