#pragma once

#include "Detection/HoldSubject.hpp"

#include <string>
#include <string_view>

namespace velkaro {

// The panel's and the status item's wording. Pure functions; none fails.
namespace PanelText {

// A percentage in the one wording the panel and the notices share: the integer percent
// format of the "en" locale whatever the user's locale ("25%", "1,000%").
[[nodiscard]] std::string percent(int value);

// "<name> <one>" for one process, "<n> agents <many>" for several.
[[nodiscard]] std::string phrase(const HoldSubject& subject, std::string_view one, std::string_view many);

} // namespace PanelText

} // namespace velkaro
