#pragma once

#include <string>
#include <string_view>

namespace velkaro {

// `bytes` as valid UTF-8: every maximal ill-formed subsequence is replaced by U+FFFD, the
// way the Unicode standard recommends (and most decoders do), so the same bytes always give
// the same text.
[[nodiscard]] std::string repairedUtf8(std::string_view bytes);

} // namespace velkaro
