/*
 * Keeps one process-wide flag, off until it is set, which the getter, the setter and the
 * subscribers share.
 */
#include "UI/ReduceMotion.hpp"

namespace velkaro {
namespace {

Published<bool>& setting() {
    static Published<bool> value(false);
    return value;
}

} // namespace

bool ReduceMotion::isOn() { return setting().value(); }

void ReduceMotion::set(bool on) {
    if (setting().value() != on) setting().publish(on);
}

Observable<bool>& ReduceMotion::changes() { return setting(); }

} // namespace velkaro
