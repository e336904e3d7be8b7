/*
 * Hands a changed wish on once and holds a failed one back.
 */
#include "Power/SleepFlagRequest.hpp"

namespace velkaro {

std::optional<bool> SleepFlagRequest::next(bool wanted, bool helperEnabled, double now) {
    if (!helperEnabled) {
        sent.reset();
        failed.reset();
        return std::nullopt;
    }
    if (sent == wanted) return std::nullopt;
    // Reached only when `sent` differs, so a retry needs `sent` cleared too.
    if (failed == wanted && now < retryAt) return std::nullopt;
    sent = wanted;
    failed.reset();
    return wanted;
}

} // namespace velkaro
