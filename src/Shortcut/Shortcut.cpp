#include "Shortcut/Shortcut.hpp"

#include <utility>

namespace velkaro {

std::string_view rawValue(ShortcutAction action) {
    switch (action) {
    case ShortcutAction::toggle:
        return "toggle";
    case ShortcutAction::pauseOneHour:
        return "pauseOneHour";
    }
    return "toggle";
}

std::optional<ShortcutAction> shortcutAction(std::string_view raw) {
    for (const ShortcutAction action : allShortcutActions)
        if (rawValue(action) == raw) return action;
    return std::nullopt;
}

namespace {

struct Member {
    std::int64_t bit;
    std::uint32_t carbon;
    std::string_view symbol;
};

constexpr std::array<Member, 4> members{{
    {Shortcut::Modifiers::control, 0x1000, "\u2303"},
    {Shortcut::Modifiers::option, 0x800, "\u2325"},
    {Shortcut::Modifiers::shift, 0x200, "\u21E7"},
    {Shortcut::Modifiers::command, 0x100, "\u2318"},
}};

} // namespace

std::uint32_t Shortcut::Modifiers::carbon() const {
    std::uint32_t mask = 0;
    for (const Member& member : members)
        if (contains(member.bit)) mask |= member.carbon;
    return mask;
}

std::string Shortcut::Modifiers::symbols() const {
    std::string text;
    for (const Member& member : members)
        if (contains(member.bit)) text += member.symbol;
    return text;
}

std::map<ShortcutAction, Shortcut> ShortcutChoices::shortcuts() const {
    std::map<ShortcutAction, Shortcut> result = recorded;
    for (const ShortcutAction action : allShortcutActions) {
        if (recorded.contains(action) || cleared.contains(action)) continue;
        const auto fallback = defaults.find(action);
        if (fallback == defaults.end()) continue;
        bool taken = false;
        for (const auto& [other, shortcut] : recorded)
            taken = taken || shortcut.keys() == fallback->second.keys();
        if (taken) continue; // a recorded shortcut takes the keys away from a default
        result.emplace(action, fallback->second);
    }
    return result;
}

const std::set<std::string, std::less<>>& ShortcutRules::reserved() {
    static const std::set<std::string, std::less<>> texts = [] {
        const std::pair<std::int64_t, std::array<std::string_view, 19>> groups[] = {
            {Shortcut::Modifiers::command,
             {"Q", "W", "H", "M", "C", "V", "X", "A", "Z", "S", "N", "O", "P", "F", "T", ",", "`", "\u21E5",
              "Space"}},
            {Shortcut::Modifiers::shift | Shortcut::Modifiers::command, {"Z", "Q", "3", "4", "5", "\u21E5"}},
            {Shortcut::Modifiers::option | Shortcut::Modifiers::command, {"\u238B", "D", "Space"}},
            {Shortcut::Modifiers::control | Shortcut::Modifiers::command, {"Q", "F", "Space"}},
            {Shortcut::Modifiers::control, {"\u2190", "\u2192", "\u2191", "\u2193"}},
        };
        std::set<std::string, std::less<>> built;
        for (const auto& [bits, keys] : groups)
            for (const std::string_view key : keys)
                if (!key.empty()) built.insert(Shortcut::Modifiers{bits}.symbols() + std::string(key));
        return built;
    }();
    return texts;
}

} // namespace velkaro
