#pragma once

#include <cctype>
#include <string_view>

namespace velkaro {

// Whether `text` is a UUID in its standard text form: 36 characters, hexadecimal digits of
// either case in groups of 8, 4, 4, 4 and 12 joined by "-".
[[nodiscard]] constexpr bool isUUIDText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace velkaro
