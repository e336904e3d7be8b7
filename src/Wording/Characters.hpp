#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// User-perceived characters (extended grapheme clusters) of UTF-8 text: what a reader
// counts as one character, so that "e" followed by a combining accent is one character
// although it is two code points and three bytes. Ill-formed UTF-8 is read as U+FFFD.
namespace velkaro::Characters {

[[nodiscard]] std::size_t count(std::string_view text);

// The first `count` characters (the whole text when it has fewer).
[[nodiscard]] std::string prefix(std::string_view text, std::size_t count);

// The text without its first `count` characters (empty when it has no more).
[[nodiscard]] std::string droppingFirst(std::string_view text, std::size_t count);

// `text` lower-cased by the root locale's rules (no language-specific mappings).
[[nodiscard]] std::string lowercased(std::string_view text);

// Whether `text` begins with `start` and `start` ends between two characters of `text`:
// "e" is not a prefix of "e" with a combining accent. The empty text begins every text.
[[nodiscard]] bool hasPrefix(std::string_view text, std::string_view start);

// The first character lower-cased, the rest unchanged.
[[nodiscard]] std::string firstLowercased(std::string_view text);

// Whether the first character's base is a letter or a decimal digit; false for empty text.
[[nodiscard]] bool startsWithLetterOrDigit(std::string_view text);

// The text's characters in order, each as its own UTF-8 text.
[[nodiscard]] std::vector<std::string> split(std::string_view text);

// Whether `character` stands for a number: its first code point has a numeric value in
// Unicode (decimal digits of every script, superscripts, fractions, Roman numerals). False
// for empty text.
[[nodiscard]] bool isNumeric(std::string_view character);

} // namespace velkaro::Characters
