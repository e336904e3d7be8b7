#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// `bytes` as valid UTF-8: every ill-formed sequence (each maximal subpart of one, as
// Unicode recommends) becomes U+FFFD. Valid text comes back unchanged.
[[nodiscard]] std::string repairUTF8(std::string_view bytes);

// `text` with the letters A to Z lower-cased; other bytes as they are.
[[nodiscard]] std::string lowercased(std::string_view text);

// The parts with `separator` between each two of them.
[[nodiscard]] std::string joined(const std::vector<std::string>& parts, std::string_view separator);

// A path as file URIs and trash info files write it: every byte percent-encoded ("%2F"
// style, upper-case hex) except the ASCII letters and digits and "/", "-", ".", "_", "~".
[[nodiscard]] std::string percentEncodedPath(std::string_view path);

// `text` without the blanks (space, tab, carriage return, line feed) at either end.
[[nodiscard]] std::string_view trimmed(std::string_view text);

// The whole of `text` as a decimal integer, with an optional leading "-". Nothing when it
// is empty, has anything else (a "+", a blank, a trailing byte) or does not fit.
[[nodiscard]] std::optional<long long> parseInteger(std::string_view text);

// "true" or "false", as log lines spell a flag.
[[nodiscard]] constexpr const char* boolText(bool value) { return value ? "true" : "false"; }

// The text after the last "/" (the whole text when it has none).
[[nodiscard]] constexpr std::string_view baseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace velkaro
