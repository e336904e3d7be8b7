/*
 * Turns a failed helper call into a sentence for the user and tells lost connections from other
 * failures.
 */
#include "Power/HelperCall.hpp"

namespace velkaro {

std::string HelperCallError::description() const {
    std::string text;
    switch (kind) {
    case Kind::timedOut:
    case Kind::connectionLost: return "agent zumbrel cannot reach its helper.";
    case Kind::interrupted: text = "The connection to the helper was interrupted."; break;
    case Kind::invalid: text = "The connection to the helper is invalid."; break;
    case Kind::peerRejected: text = "The helper is not the one this application trusts."; break;
    case Kind::notAuthorized: return std::string(notAuthorizedText);
    case Kind::notNow: return std::string(notNowText);
    }
    // Reached only by the three kinds that `break`; the others return a fixed sentence and leave
    // `detail` out.
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
}

bool HelperCall::isConnectionLoss(const HelperCallError& error) {
    using enum HelperCallError::Kind;
    // `timedOut` is not a loss, although `description` words it like `connectionLost`.
    return error.kind == connectionLost || error.kind == interrupted || error.kind == invalid;
}

} // namespace velkaro
