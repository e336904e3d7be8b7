#include "Detection/SessionHint.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <ostream>

namespace velkaro {
namespace {

constexpr int32_t maxCharacters = 60;

// The first `count` grapheme clusters of `text`.
icu::UnicodeString leadingCharacters(const icu::UnicodeString& text, int32_t count) {
    thread_local std::unique_ptr<icu::BreakIterator> characters = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> iterator(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(iterator) : nullptr;
    }();
    if (!characters)
        return text.tempSubString(0, std::min(count, text.length())); // no break data: code units
    characters->setText(text);
    int32_t end = characters->first();
    for (int32_t i = 0; i < count; ++i) {
        const int32_t next = characters->next();
        if (next == icu::BreakIterator::DONE) return text;
        end = next;
    }
    return text.tempSubString(0, end);
}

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
        i += U16_LENGTH(c);
        if (u_isUWhiteSpace(c)) {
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
        if (result.size() > static_cast<std::size_t>(maxCharacters)) result.resize(maxCharacters);
    } else {
        result.clear();
        leadingCharacters(joined, maxCharacters).toUTF8String(result);
    }
    if (result.empty()) return std::nullopt;
    return result;
}

std::ostream& operator<<(std::ostream& out, const SessionHint&) {
    return out << "SessionHint";
}

} // namespace velkaro
