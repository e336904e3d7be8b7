/*
 * Turns the text of an agent's settings file into facts about the system's hooks, and produces the
 * texts that describe those hooks. For a JSON entry, the bytes are parsed into a source tree, the
 * key path is followed to the hooks object, the system's handlers are collected from it, and that
 * list is compared with the one built from the event rules. A plug-in entry skips the tree and is
 * judged by its whole text. Nothing here touches the disk or keeps state between calls; failures
 * travel as error values until the status calculation folds them into a status.
 */
#include "Detection/Hooks/HookConfigEditor.hpp"

#include "Detection/Hooks/HookEvents.hpp"
#include "Platform/Json.hpp"

namespace velkaro {

std::string message(HookInstallError error, std::string_view file, bool json) {
    const std::string f(file);
    switch (error) {
    case HookInstallError::configMissing:
        return "This agent is not set up on this computer. " + f + " does not exist.";
    case HookInstallError::unreadable:
        return "agent zumbrel could not read " + f + ", so it did not change it." +
               (json ? " Check that the file is valid JSON." : "");
    case HookInstallError::unexpectedShape:
        return f + " has a layout agent zumbrel does not recognize, so it did not change it.";
    case HookInstallError::changedWhileEditing:
        return f + " changed while agent zumbrel was working on it. Nothing was written. Try again.";
    case HookInstallError::notOurFile:
        return f + " was not written by agent zumbrel, so it did not change it.";
    case HookInstallError::notWritable:
        return f + " is read-only, so agent zumbrel did not change it. Allow writing to the file, then try "
                   "again.";
    case HookInstallError::writeFailed:
        return "agent zumbrel could not write " + f + ". Nothing was changed.";
    }
    // The switch returns for each of the seven errors, so only a value outside the enum gets here;
    // without this line such a value would run off the end of the function.
    return "agent zumbrel could not write " + f + ". Nothing was changed.";
}

// MARK: lookups

std::expected<JSONSourceNode, HookInstallError> HookConfigEditor::validated(std::string_view bytes) {
    // The source parser goes first: it bounds the nesting depth before the platform's
    // reader builds a whole document.
    auto root = JSONSourceParser::parse(bytes);
    if (!root || root->kind != JSONSourceNode::Kind::object)
        return std::unexpected(HookInstallError::unreadable);
    // The document built here serves only as a second opinion and is dropped; callers get the
    // source tree, so text counts as a settings document only when both parsers accept it as an
    // object.
    auto document = json::parse(bytes);
    if (!document || !document->is_object()) return std::unexpected(HookInstallError::unreadable);
    return std::move(*root);
}

// The returned pointer points into `node`, so the tree must outlive it. The scan goes on after the
// first match because a second one has to be noticed.
std::expected<const JSONSourceMember*, HookInstallError>
HookConfigEditor::uniqueMember(std::string_view key, const JSONSourceNode& node) {
    if (node.kind != JSONSourceNode::Kind::object) return nullptr;
    const JSONSourceMember* found = nullptr;
    for (const auto& member : node.members) {
        if (member.key != key) continue;
        // JSON readers differ on which of two equal keys wins, so picking one here could mean
        // looking at a different object than the agent uses.
        if (found) return std::unexpected(HookInstallError::unexpectedShape);
        found = &member;
    }
    return found;
}

// Walks one key at a time from the root; an empty key path gives the root itself. Callers must
// tell three results apart: an error, a null pointer for a missing key, and the object.
std::expected<const JSONSourceNode*, HookInstallError>
HookConfigEditor::hooksObject(const JSONSourceNode& root, const HookKeyPath& keyPath) {
    const JSONSourceNode* current = &root;
    for (const auto& key : keyPath) {
        auto member = uniqueMember(key, *current);
        if (!member) return std::unexpected(member.error());
        if (!*member) return nullptr;
        if ((*member)->value.kind != JSONSourceNode::Kind::object)
            return std::unexpected(HookInstallError::unexpectedShape);
        current = &(*member)->value;
    }
    return current;
}

std::expected<const JSONSourceNode*, HookInstallError> HookConfigEditor::node(const HookKeyPath& path,
                                                                              const JSONSourceNode& root) {
    const JSONSourceNode* current = &root;
    for (const auto& key : path) {
        auto member = uniqueMember(key, *current);
        if (!member) return std::unexpected(member.error());
        // A value on the way that is not an object also ends here, because the lookup reports no
        // member for it. The last value's kind is left for the caller to check.
        if (!*member) return std::unexpected(HookInstallError::unexpectedShape);
        current = &(*member)->value;
    }
    return current;
}

// The first "command" member decides alone: if it is not a string or lacks the marker, the handler
// is not ours, even if a later "command" holds the marker.
bool HookConfigEditor::isOurs(const JSONSourceNode& handler) {
    if (handler.kind != JSONSourceNode::Kind::object) return false;
    for (const auto& member : handler.members) {
        if (member.key != "command") continue;
        return member.value.kind == JSONSourceNode::Kind::string &&
               member.value.string.find(HookCatalog::marker) != std::string::npos;
    }
    return false;
}

namespace {

const JSONSourceMember* firstMember(const JSONSourceNode& object, std::string_view key) {
    for (const auto& member : object.members)
        if (member.key == key) return &member;
    return nullptr;
}

// Call this only after `isOurs` returned true for the handler; that guarantees a first "command"
// with a string value, which is dereferenced here without a check.
std::string firstCommand(const JSONSourceNode& handler) {
    return firstMember(handler, "command")->value.string;
}

} // namespace

// Strict on the key path but lenient below it: a repeated key on the way is an error, while
// events, groups or handlers of another shape are passed over as not ours. Results come in
// document order, and a group holding two of our handlers gives two results with the same matcher.
std::expected<std::vector<HookConfigEditor::OurHandler>, HookInstallError>
HookConfigEditor::ourHandlers(const JSONSourceNode& root, const HookKeyPath& keyPath, bool flat) {
    auto hooks = hooksObject(root, keyPath);
    if (!hooks) return std::unexpected(hooks.error());
    std::vector<OurHandler> found;
    if (!*hooks || (*hooks)->kind != JSONSourceNode::Kind::object) return found;
    for (const auto& eventMember : (*hooks)->members) {
        // An event key that occurs twice is walked both times, so handlers under either copy are
        // counted.
        if (eventMember.value.kind != JSONSourceNode::Kind::array) continue;
        const std::string& event = eventMember.key;
        for (const auto& element : eventMember.value.elements) {
            if (flat) {
                if (isOurs(element)) found.push_back({event, std::nullopt, firstCommand(element)});
                continue;
            }
            if (element.kind != JSONSourceNode::Kind::object) continue;
            const JSONSourceMember* handlers = firstMember(element, "hooks");
            if (!handlers || handlers->value.kind != JSONSourceNode::Kind::array) continue;
            std::optional<std::string> matcher;
            if (const JSONSourceMember* m = firstMember(element, "matcher");
                m && m->value.kind == JSONSourceNode::Kind::string)
                matcher = m->value.string;
            for (const auto& handler : handlers->value.elements)
                if (isOurs(handler)) found.push_back({event, matcher, firstCommand(handler)});
        }
    }
    return found;
}

// MARK: reading

std::vector<HookConfigEditor::OurHandler>
HookConfigEditor::expectedHandlers(const HookCatalogEntry& entry,
                                   const std::filesystem::path& installFolder) {
    std::vector<OurHandler> handlers;
    const auto& rules = HookEvents::rules();
    const auto agentRules = rules.find(entry.id);
    // An agent without rules expects no handlers, so any handler of ours found in its file makes
    // the status outdated.
    if (agentRules == rules.end()) return handlers;
    for (const auto& rule : agentRules->second)
        handlers.push_back(
            {rule.event, rule.matcher, HookCatalog::command(entry.id, rule.event, installFolder)});
    return handlers;
}

HookStatus HookConfigEditor::status(std::string_view text, const HookCatalogEntry& entry,
                                    const std::filesystem::path& installFolder) {
    if (!entry.format.isJSON()) {
        // Equality is byte for byte, so a current plug-in text with a single changed character
        // falls through to the marker test and counts as outdated.
        if (text == HookCatalog::currentPluginText(entry, installFolder))
            return HookStatus::installed(HookCatalog::currentPluginVersion(entry));
        if (text.find(HookCatalog::pluginMarker) != std::string_view::npos) return HookStatus::outdated();
        return HookStatus::unreadable();
    }
    // Blank text is not valid JSON and would be reported as unreadable if validation came first.
    if (isAllJSONSpace(text)) return HookStatus::notInstalled();
    auto root = validated(text);
    if (!root) return HookStatus::unreadable();
    auto found = ourHandlers(*root, entry.format.keyPath, entry.format.isFlat());
    if (!found) return HookStatus::unreadable();
    if (found->empty()) return HookStatus::notInstalled();
    const auto expected = expectedHandlers(entry, installFolder);
    // The size test and the search below need each other. With A and B expected, A, B, B fails on
    // size, while A, A passes it and fails because B is missing. Order in the file does not
    // matter. The command is part of the comparison, so handlers written for another install
    // folder are outdated.
    if (found->size() != expected.size()) return HookStatus::outdated();
    for (const auto& handler : expected)
        if (std::ranges::find(*found, handler) == found->end()) return HookStatus::outdated();
    return HookStatus::installed(HookCatalog::jsonTextVersion);
}

// Builds the lines without outer indentation and joins them at the end. The event name is not part
// of the text, so the caller has to place it under the right key; the flat form also leaves out
// the matcher.
std::string HookConfigEditor::group(const OurHandler& handler, std::string_view indent, std::string_view unit,
                                    std::string_view lineEnding, bool flat) {
    const std::string u(unit);
    std::vector<std::string> lines;
    if (flat) {
        lines = {"{", u + "\"command\": " + JSONSourceText::literal(handler.command) + ",",
                 u + "\"timeout\": 5", "}"};
    } else {
        lines.push_back("{");
        if (handler.matcher)
            lines.push_back(u + "\"matcher\": " + JSONSourceText::literal(*handler.matcher) + ",");
        lines.push_back(u + "\"hooks\": [");
        lines.push_back(u + u + "{");
        lines.push_back(u + u + u + "\"type\": \"command\",");
        lines.push_back(u + u + u + "\"command\": " + JSONSourceText::literal(handler.command) + ",");
        lines.push_back(u + u + u + "\"timeout\": 5");
        lines.push_back(u + u + "}");
        lines.push_back(u + "]");
        lines.push_back("}");
    }
    // Added only between lines, so the text ends without a line break. A group without a matcher
    // has nine lines and eight separators; with an indent of four spaces and a unit of two, its
    // "hooks" line starts with six spaces.
    const std::string separator = std::string(lineEnding) + std::string(indent);
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += separator;
        text += lines[i];
    }
    return text;
}

std::string HookConfigEditor::preview(const HookCatalogEntry& entry,
                                      const std::filesystem::path& installFolder) {
    if (!entry.format.isJSON()) return HookCatalog::currentPluginText(entry, installFolder);
    std::string keyPath;
    for (const auto& key : entry.format.keyPath)
        keyPath += key + ".";
    std::string text;
    for (const auto& handler : expectedHandlers(entry, installFolder)) {
        if (!text.empty()) text += "\n";
        // With the key path "hooks" and an event X the label reads "hooks.X:". The fixed two-space
        // unit and "\n" apply to this display only and are not taken from the user's file.
        text += keyPath + handler.event + ":\n" + group(handler, "", "  ", "\n", entry.format.isFlat());
    }
    return text;
}

} // namespace velkaro
