#pragma once

#include <string>
#include <string_view>

namespace velkaro {

// `bytes` as valid UTF-8: every ill-formed sequence (a stray continuation byte, a
// truncated sequence, an overlong form, a surrogate, a code point above U+10FFFF) is
// replaced by U+FFFD, one replacement per maximal ill-formed subpart. Valid input comes
// back unchanged.
[[nodiscard]] std::string repairedUTF8(std::string_view bytes);

// The bytes up to the first NUL, or all of them when there is none, as repaired UTF-8.
[[nodiscard]] std::string repairedUTF8UpToNul(std::string_view bytes);

} // namespace velkaro
