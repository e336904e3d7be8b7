/*
 * Counts, cuts and tests UTF-8 text by user-perceived character with ICU. The functions convert
 * their input to a UTF-16 icu::UnicodeString, work on code-unit offsets in it, and convert any
 * piece they return back to UTF-8. Where characters matter, Boundaries supplies the offsets from a
 * break iterator shared by the whole thread, so two Boundaries must not be walked in turn: the
 * later one points the iterator at its own text.
 */
#include "Wording/Characters.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace velkaro {
namespace {

// The character boundaries of one text, walked from its start. Without break data (a
// broken ICU installation) every code point counts as one character.
class Boundaries {
  public:
    explicit Boundaries(const icu::UnicodeString& text) : text_(text) {
        iterator_ = shared();
        if (iterator_) {
            // The thread's iterator still holds the text of its previous user, so each walk must
            // set its own text first.
            iterator_->setText(text_);
            iterator_->first();
        }
    }

    // The offset after the next character; nothing at the end of the text.
    [[nodiscard]] int32_t next() {
        if (iterator_) {
            const int32_t next = iterator_->next();
            return next == icu::BreakIterator::DONE ? done : next;
        }
        if (offset_ >= text_.length()) return done;
        // Steps over a surrogate pair as a whole: before U+1F600 the offset goes from 0 to 2.
        offset_ = text_.moveIndex32(offset_, 1);
        return offset_;
    }

    // Whether `offset` lies between two characters (the ends included).
    [[nodiscard]] bool isBoundary(int32_t offset) {
        if (iterator_) return iterator_->isBoundary(offset);
        // The end needs its own test, because getChar32Start gives 0 for an offset outside the
        // text.
        return offset == text_.getChar32Start(offset) || offset == text_.length();
    }

    static constexpr int32_t done = -1;

  private:
    // One iterator per thread: iterators are not thread-safe and costly to make.
    static icu::BreakIterator* shared() {
        thread_local std::unique_ptr<icu::BreakIterator> characters = [] {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::BreakIterator> iterator(
                icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            // A failure is kept as null for the thread's lifetime: creation is not tried again,
            // and every walk there goes by code points.
            return U_SUCCESS(status) ? std::move(iterator) : nullptr;
        }();
        return characters.get();
    }

    // Referenced, not copied: the string must outlive this object and stay unchanged during the
    // walk.
    const icu::UnicodeString& text_;
    icu::BreakIterator* iterator_ = nullptr;
    int32_t offset_ = 0;
};

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

// The code-unit offset after the first `count` characters of `text`.
int32_t offsetAfter(const icu::UnicodeString& text, std::size_t count) {
    // With "e", U+0301, "x" and a count of 1, the first step gives 2, so the accent stays with its
    // letter. A count of 0 gives 0.
    Boundaries boundaries(text);
    int32_t end = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int32_t next = boundaries.next();
        if (next == Boundaries::done) return text.length();
        end = next;
    }
    return end;
}

} // namespace

std::size_t Characters::count(std::string_view text) {
    const icu::UnicodeString string = unicode(text);
    Boundaries boundaries(string);
    std::size_t count = 0;
    while (boundaries.next() != Boundaries::done) ++count;
    return count;
}

std::string Characters::prefix(std::string_view text, std::size_t count) {
    const icu::UnicodeString string = unicode(text);
    // tempSubString only aliases the buffer of `string`, which must therefore live until utf8 has
    // copied the piece.
    return utf8(string.tempSubString(0, offsetAfter(string, count)));
}

std::string Characters::droppingFirst(std::string_view text, std::size_t count) {
    const icu::UnicodeString string = unicode(text);
    return utf8(string.tempSubString(offsetAfter(string, count)));
}

std::string Characters::lowercased(std::string_view text) {
    icu::UnicodeString string = unicode(text);
    return utf8(string.toLower(icu::Locale::getRoot()));
}

bool Characters::hasPrefix(std::string_view text, std::string_view start) {
    const icu::UnicodeString string = unicode(text);
    const icu::UnicodeString head = unicode(start);
    // Compares code units without normalizing: a precomposed "é" does not start with "e" plus
    // U+0301.
    if (!string.startsWith(head)) return false;
    Boundaries boundaries(string);
    return boundaries.isBoundary(head.length());
}

std::string Characters::firstLowercased(std::string_view text) {
    const icu::UnicodeString string = unicode(text);
    const int32_t end = offsetAfter(string, 1);
    icu::UnicodeString first = string.tempSubString(0, end);
    // Lower-casing gives `first` a buffer of its own, so `string` keeps its contents and `end`
    // still marks where the rest begins.
    first.toLower(icu::Locale::getRoot());
    return utf8(first.append(string.tempSubString(end)));
}

bool Characters::startsWithLetterOrDigit(std::string_view text) {
    const icu::UnicodeString string = unicode(text);
    if (string.isEmpty()) return false;
    const UChar32 first = string.char32At(0);
    return u_isalpha(first) || u_isdigit(first);
}

std::vector<std::string> Characters::split(std::string_view text) {
    const icu::UnicodeString string = unicode(text);
    Boundaries boundaries(string);
    std::vector<std::string> out;
    int32_t start = 0;
    // `start` trails one boundary behind `end`: "e", U+0301, "x" gives the ranges 0 to 2 and 2 to
    // 3.
    for (int32_t end = boundaries.next(); end != Boundaries::done; end = boundaries.next()) {
        out.push_back(utf8(string.tempSubString(start, end - start)));
        start = end;
    }
    return out;
}

bool Characters::isNumeric(std::string_view character) {
    const icu::UnicodeString string = unicode(character);
    if (string.isEmpty()) return false;
    // Wider than u_isdigit: "½" is numeric here, yet startsWithLetterOrDigit rejects it.
    return u_getIntPropertyValue(string.char32At(0), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

} // namespace velkaro
