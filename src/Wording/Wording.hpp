#pragma once

#include <string>
#include <string_view>

// Wording shared by the detection core, power control and the panel.
namespace velkaro::Wording {

// The locale of every percentage, whatever the user's locale.
inline constexpr std::string_view copyLocale = "en";

// A percentage in the one wording the panel and the notices share: the integer percent
// format of the "en" locale whatever the user's locale ("25%", "1,000%").
[[nodiscard]] std::string percent(int value);

} // namespace velkaro::Wording
