#pragma once

#include <string>
#include <string_view>

namespace velkaro {

// `bytes` as valid UTF-8: every ill-formed sequence (each maximal subpart of one, as
// Unicode recommends) becomes U+FFFD. Valid text comes back unchanged.
[[nodiscard]] std::string repairUTF8(std::string_view bytes);

} // namespace velkaro
