/*
 * Turns a stop's kind and stored percentage into an optional number and into the sentence the user
 * reads.
 */
#include "Power/SafetyStop.hpp"

#include "Wording/Wording.hpp"

namespace velkaro {

std::optional<int> SafetyStop::percent() const {
    // The stored 0 of a heat stop is a filler and must not pass for an empty battery.
    if (kind_ == Kind::tooHot) return std::nullopt;
    return percent_;
}

std::string SafetyStop::notificationText() const {
    switch (kind_) {
    case Kind::batteryLow:
        return "agent zumbrel let your computer sleep because the battery is at " + Wording::percent(percent_);
    case Kind::weakCharger:
        return "agent zumbrel let your computer sleep because your charger is too weak and the battery is at " +
               Wording::percent(percent_);
    case Kind::tooHot:
        break;
    }
    return "agent zumbrel let your computer sleep because it got too hot";
}

} // namespace velkaro
