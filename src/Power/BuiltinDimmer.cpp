/*
 * Tries brightness methods in turn and, where a reading allows, judges a write by the level read
 * back. Dimming and restoring are linked only by the level saved in the defaults, while a fade's
 * writes settle on one method held in memory. The method name stored by either dimming or fading
 * steers the order for all later trials.
 */
#include "Power/BuiltinDimmer.hpp"

#include "Power/DisplayRules.hpp"

#include <algorithm>
#include <cmath>

namespace velkaro {
namespace {

// With 0.5 saved, a reading of 0.01 after the write means it failed; with 0.03 saved, the same
// reading is near enough.
constexpr float restoreTolerance = 0.05f;
constexpr float smallestJudged = 0.01f;

// True for a level that reads back dark, or not at all, or as no number.
bool darkOrUnknown(const std::optional<float>& level) {
    // NaN fails every comparison, so the negated test counts it as dark, where `<=` would not.
    return !level || !(*level > darkBrightness);
}

} // namespace

BuiltinDimmer::BuiltinDimmer(std::vector<std::unique_ptr<BuiltinBrightness>> methods, UserDefaults& defaults)
    : methods_(std::move(methods)), defaults_(defaults) {}

std::vector<BuiltinBrightness*> BuiltinDimmer::ordered() const {
    std::vector<BuiltinBrightness*> result;
    for (const auto& method : methods_)
        result.push_back(method.get());
    const auto remembered = defaults_.string(methodKey);
    if (!remembered) return result;
    auto found =
        std::find_if(result.begin(), result.end(), [&](auto* m) { return m->name() == *remembered; });
    // Moves the found method to the front and keeps the rest in order: A, B, C with B remembered
    // becomes B, A, C.
    if (found != result.end()) std::rotate(result.begin(), found, found + 1);
    return result;
}

std::optional<float> BuiltinDimmer::level() const {
    for (auto* method : ordered()) {
        // A reading that is no finite number counts as none: it must never be saved.
        if (auto level = method->level(); level && std::isfinite(*level)) return level;
    }
    return std::nullopt;
}

std::optional<float> BuiltinDimmer::saved() const {
    auto value = defaults_.real(savedKey);
    if (!value) return std::nullopt;
    return static_cast<float>(*value);
}

bool BuiltinDimmer::dim() {
    bool savedNow = false;
    if (!saved()) {
        const auto current = level();
        if (!current) {
            log_.info("the built-in display was not dimmed: its brightness cannot be read");
            return false;
        }
        // Returns before saving, so that a dark level is never stored as the one to put back.
        if (*current <= darkBrightness) return true;
        defaults_.setReal(savedKey, static_cast<double>(*current));
        savedNow = true;
    }
    for (auto* method : ordered()) {
        if (!method->set(0)) continue;
        if (!darkOrUnknown(method->level())) continue; // the write did not take
        defaults_.setString(methodKey, method->name());
        log_.info("the built-in display was dimmed with " + method->name());
        return true;
    }
    log_.error("no way to dim the built-in display worked");
    // A failed attempt may still have moved the level; a level owed from before this call is left
    // saved instead.
    if (savedNow) (void)restore();
    return false;
}

bool BuiltinDimmer::restore() {
    const auto target = saved();
    if (!target) return true;
    // With 0.4 saved and 0.7 read, writing would darken the display, so the saved level is just
    // forgotten.
    if (const auto current = level(); current && *target <= *current) {
        defaults_.remove(savedKey);
        return true;
    }
    for (auto* method : ordered()) {
        if (!method->set(*target)) continue;
        const auto after = method->level();
        if (after && *after <= darkBrightness && std::abs(*after - *target) > restoreTolerance)
            continue; // stayed dark
        defaults_.remove(savedKey);
        log_.info("the brightness of the built-in display was put back with " + method->name());
        return true;
    }
    log_.error("the brightness of the built-in display could not be put back");
    return false;
}

bool BuiltinDimmer::set(float level) {
    if (trusted_) return trusted_->set(level);
    for (auto* method : ordered()) {
        const auto before = method->level();
        if (!method->set(level)) continue;
        // Without a reading, or for a step of at most 0.01, reading back would prove nothing: the
        // write is accepted, but no method becomes trusted.
        if (!before || !(std::abs(*before - level) > smallestJudged)) return true; // cannot be judged
        const auto after = method->level();
        if (!after) return true;
        // Coming closer is enough: from 0.8 towards 0.5, a reading of 0.6 earns trust, while 0.8
        // again passes to the next method.
        if (!(std::abs(*after - level) < std::abs(*before - level))) continue; // did not take
        trusted_ = method;
        defaults_.setString(methodKey, method->name());
        return true;
    }
    return false;
}

} // namespace velkaro
