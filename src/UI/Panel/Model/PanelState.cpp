/*
 * Turns the panel's plain values into shown and spoken words, and prunes the user's open or closed
 * choices when the agent groups change. A row's visible title and its spoken label take their
 * place parts from one helper, so both identify a session by the same words. Action titles come
 * from `PanelText`.
 */
#include "UI/Panel/Model/PanelState.hpp"

#include "Platform/Text.hpp"
#include "UI/Panel/Model/PanelText.hpp"
#include "Wording/Characters.hpp"

namespace velkaro {
namespace {

constexpr std::string_view titleSeparator = " \u00B7 ";
constexpr std::size_t longTitle = 37; // characters from which a distinguished row drops its name

} // namespace

std::string PanelAction::title() const {
    return PanelText::title(*this);
}

std::vector<std::string> PanelRow::place() const {
    if (!distinction) {
        if (label) return {*label};
        return {};
    }
    if (!label) return {*distinction};
    // The comparison ignores case, while the rest is cut from the distinction as written. "app"
    // and "apple" leave "le", so both parts stay; "app" and "app-2" leave "-2", so the distinction
    // stands alone.
    if (Characters::hasPrefix(Characters::lowercased(*distinction), Characters::lowercased(*label))) {
        const std::string rest = Characters::droppingFirst(*distinction, Characters::count(*label));
        if (!Characters::startsWithLetterOrDigit(rest)) return {*distinction}; // nothing left, or "-2"
    }
    return {*label, *distinction};
}

std::string PanelRow::title() const {
    const std::vector<std::string> parts = place();
    std::vector<std::string> named{name};
    named.insert(named.end(), parts.begin(), parts.end());
    std::string full = joined(named, titleSeparator);
    // The length is taken with the name and separators included. Without a distinction a long
    // title keeps its name, since the label alone may not tell rows apart.
    if (distinction && Characters::count(full) >= longTitle) return joined(parts, titleSeparator);
    return full;
}

std::string PanelRow::accessibilityLabel() const {
    std::vector<std::string> parts{name};
    for (std::string& part : place()) parts.push_back(std::move(part));
    parts.push_back(Characters::firstLowercased(detail));
    return joined(parts, ", ");
}

std::string PanelChild::accessibilityLabel() const {
    if (!detail) return label;
    return label + ", " + Characters::firstLowercased(*detail);
}

std::string PanelBattery::consequence() const {
    if (!floor) return "no battery limit";
    // Restarting takes five points more than the floor: 20 gives 25%. The spoken label adds the
    // same 5, so change both together.
    if (level == Level::stopped) return "starts again at " + PanelText::percent(*floor + 5);
    return "sleeps at " + PanelText::percent(*floor);
}

std::string PanelBattery::accessibilityLabel() const {
    if (!floor) return "Battery " + std::to_string(percent) + " percent, no battery limit";
    if (level == Level::stopped) return PanelText::batterySpokenStopped(percent, *floor + 5);
    return PanelText::batterySpoken(percent, *floor);
}

GroupDisclosure GroupDisclosure::settled(const std::vector<PanelGroup>& groups) const {
    std::map<std::string, PanelGroup::Kind> kinds;
    for (const PanelGroup& group : groups) kinds.emplace(group.id(), group.kind()); // the first counts
    GroupDisclosure kept;
    for (const auto& [id, choice] : choices) {
        const auto found = kinds.find(id);
        if (found != kinds.end() && found->second == choice.kind) kept.choices.emplace(id, choice);
    }
    return kept;
}

} // namespace velkaro
