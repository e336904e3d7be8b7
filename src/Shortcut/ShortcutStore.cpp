/*
 * Keeps the user's shortcut choices in two entries of the user defaults: a JSON object of recorded
 * shortcuts by action name, and a list of the names of cleared actions. `load` starts from the
 * American defaults and adds both entries; `save` writes them back but never the defaults
 * themselves. An entry with nothing to hold is removed, which `load` reads as no choices.
 */
#include "Shortcut/ShortcutStore.hpp"

#include "Platform/Json.hpp"
#include "Shortcut/KeyLayout.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace velkaro {

namespace {

std::optional<Shortcut> decoded(const json::Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto keyCode = json::requiredInt(value, "keyCode");
    const auto modifiers = json::requiredInt(value, "modifiers");
    const auto key = json::requiredString(value, "key");
    if (!keyCode || !modifiers || !key) return std::nullopt;
    // Checked before the cast, which would wrap a larger number onto another key: 65544 would
    // become 8, the key of C.
    if (*keyCode < 0 || *keyCode > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    const auto code = static_cast<std::uint16_t>(*keyCode);
    // A named key is shown by its name whatever text was stored with it (older versions
    // stored symbols for Enter, Tab, the arrows and the like).
    const auto named = Shortcut::namedKeys().find(code);
    return Shortcut{code, Shortcut::Modifiers{*modifiers},
                    named == Shortcut::namedKeys().end() ? *key : std::string(named->second)};
}

// All recorded shortcuts, or none when any member fails to decode.
std::map<ShortcutAction, Shortcut> recordedFrom(std::string_view bytes) {
    const auto document = json::parse(bytes);
    if (!document || !document->is_object()) return {};
    std::map<ShortcutAction, Shortcut> recorded;
    for (const auto& [name, value] : document->items()) {
        // Decoded before the name is looked up, so a malformed value discards the whole set even
        // under an unknown name, while a well-formed one under an unknown name is merely skipped.
        const auto shortcut = decoded(value);
        if (!shortcut) return {};
        if (const auto action = shortcutAction(name)) recorded[*action] = *shortcut;
    }
    return recorded;
}

} // namespace

ShortcutChoices ShortcutStore::load(const UserDefaults& defaults) {
    ShortcutChoices choices{.defaults = ShortcutDefaults::american()};
    if (const auto bytes = defaults.data(recordedKey)) choices.recorded = recordedFrom(*bytes);
    for (const std::string& name : defaults.strings(clearedKey).value_or(std::vector<std::string>{})) {
        const auto action = shortcutAction(name);
        // A recorded shortcut wins over a cleared mark for the same action, which keeps the two
        // disjoint. This relies on `recorded` being filled first.
        if (!action || choices.recorded.contains(*action)) continue;
        choices.cleared.insert(*action);
    }
    return choices;
}

void ShortcutStore::save(const ShortcutChoices& choices, UserDefaults& defaults) {
    if (choices.cleared.empty()) {
        defaults.remove(clearedKey);
    } else {
        std::vector<std::string> names;
        for (const ShortcutAction action : choices.cleared)
            names.emplace_back(rawValue(action));
        // The set runs in enum order, toggle first; sorting stores the names alphabetically,
        // "pauseOneHour" before "toggle", whatever the order of the enum.
        std::ranges::sort(names);
        defaults.setStrings(clearedKey, std::move(names));
    }
    if (choices.recorded.empty()) {
        defaults.remove(recordedKey);
        return;
    }
    json::Json document = json::Json::object();
    for (const auto& [action, shortcut] : choices.recorded)
        document[std::string(rawValue(action))] = {
            {"keyCode", shortcut.keyCode}, {"modifiers", shortcut.modifiers.raw}, {"key", shortcut.key}};
    if (const auto text = json::dump(document)) defaults.setData(recordedKey, *text);
}

} // namespace velkaro
