#include "Power/SafetyStop.hpp"

namespace velkaro {

std::optional<int> SafetyStop::percent() const {
    if (kind_ == Kind::tooHot) return std::nullopt;
    return percent_;
}

} // namespace velkaro
