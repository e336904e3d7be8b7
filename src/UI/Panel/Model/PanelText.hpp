#pragma once

#include "Detection/HoldSubject.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velkaro {

struct SleepOutlook;

// The panel's and the status item's wording. Pure functions; none fails.
namespace PanelText {

// A percentage in the one wording the panel and the notices share: the integer percent
// format of the "en" locale whatever the user's locale ("25%", "1,000%").
[[nodiscard]] std::string percent(int value);

// "<name> <one>" for one process, "<n> agents <many>" for several.
[[nodiscard]] std::string phrase(const HoldSubject& subject, std::string_view one, std::string_view many);

// When the machine will sleep or be let go, as a sentence: "Your Mac sleeps in 4 minutes",
// "agent zumbrel keeps your Mac awake for 3 more minutes"; nothing when the outlook says
// nothing.
[[nodiscard]] std::optional<std::string> sleepOutlook(const SleepOutlook& outlook);

// The time left in whole minutes rounded up, at least one: "1 minute", "1 hour 5 minutes".
[[nodiscard]] std::string timeLeft(double seconds);

// The time left as more time: "1 more minute", "59 more minutes", and from an hour on the
// wording of `timeLeft` and " more" ("1 hour 1 minute more").
[[nodiscard]] std::string moreTime(double seconds);

} // namespace PanelText

} // namespace velkaro
