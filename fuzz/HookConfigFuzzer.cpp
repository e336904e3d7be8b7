// libFuzzer target: arbitrary texts through the JSON source tree and the hook config edits.
//
// Input: one selector byte, then the settings file's bytes. The selector picks the
// catalog entry (low two bits: Claude, Codex, Droid, Cursor), whether the keeping set is
// the file's own empty containers (bit 2) and whether uninstalling removes "version"
// (bit 3).
//
// Besides "no crash, no sanitizer report", every successful edit must give a valid
// settings document that still holds everything of the user's:
//  - the source tree's ranges nest properly inside the bytes and point at the right bytes;
//  - an install yields status installed, is idempotent, and, read by the platform's JSON
//    reader with the system's handlers taken out by an independent oracle, equals the
//    input read the same way;
//  - into a file without the system's handlers, install then uninstall (with the facts an
//    install records) gives back the input byte for byte (except for a "version" the
//    install added, which stays while the user's own hooks are there);
//  - an uninstall yields a valid document equal to the input under the same oracle.
#include "Detection/Hooks/HookConfigEditor.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace velkaro {
namespace {

using nlohmann::json;

const std::filesystem::path installFolder = "/opt/agent-zumbrel";

[[noreturn]] void fail(const char* what, std::string_view document) {
    std::fprintf(stderr, "hook config fuzzer: %s\n--- document (%zu bytes) ---\n%.*s\n---\n", what,
                 document.size(), static_cast<int>(document.size()), document.data());
    std::abort();
}

void check(bool condition, const char* what, std::string_view document) {
    if (!condition) fail(what, document);
}

// MARK: source tree invariants

bool hasRepeatedKeys(const JSONSourceNode& node) {
    if (node.kind == JSONSourceNode::Kind::object) {
        for (std::size_t i = 0; i < node.members.size(); ++i) {
            for (std::size_t j = i + 1; j < node.members.size(); ++j)
                if (node.members[i].key == node.members[j].key) return true;
            if (hasRepeatedKeys(node.members[i].value)) return true;
        }
    }
    for (const auto& element : node.elements)
        if (hasRepeatedKeys(element)) return true;
    return false;
}

void checkRanges(const JSONSourceNode& node, std::string_view bytes, std::string_view document) {
    const auto [start, end] = node.range;
    check(start < end && end <= bytes.size(), "range outside the bytes", document);
    switch (node.kind) {
    case JSONSourceNode::Kind::object:
        check(bytes[start] == '{' && bytes[end - 1] == '}', "object range is not its braces", document);
        break;
    case JSONSourceNode::Kind::array:
        check(bytes[start] == '[' && bytes[end - 1] == ']', "array range is not its brackets", document);
        break;
    case JSONSourceNode::Kind::string:
        check(bytes[start] == '"' && bytes[end - 1] == '"' && end - start >= 2, "string range is not quoted",
              document);
        break;
    case JSONSourceNode::Kind::other:
        break;
    }
    std::size_t previousEnd = start + 1;
    const auto children = node.childRanges();
    for (std::size_t i = 0; i < children.size(); ++i) {
        check(children[i].start >= previousEnd && children[i].end < end, "child ranges out of order",
              document);
        previousEnd = children[i].end;
        if (node.kind == JSONSourceNode::Kind::object) {
            check(bytes[node.members[i].start] == '"', "member does not start at its key", document);
            checkRanges(node.members[i].value, bytes, document);
        } else {
            checkRanges(node.elements[i], bytes, document);
        }
    }
}

// MARK: the oracle: the system's handlers taken out of a parsed document

bool isOursValue(const json& handler) {
    if (!handler.is_object()) return false;
    const auto command = handler.find("command");
    return command != handler.end() && command->is_string() &&
           command->get<std::string>().find(HookCatalog::marker) != std::string::npos;
}

// The document without the system's handlers, without empty event arrays, without a hooks
// object left empty and, when asked, without "version". Only meaningful for documents
// without repeated keys (the reader keeps one member of a repeated key).
std::optional<json> withoutOurs(std::string_view bytes, const HookCatalogEntry& entry, bool withoutVersion) {
    json root = isAllJSONSpace(bytes) ? json::object() : json::parse(bytes, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    if (withoutVersion) root.erase("version");
    const auto hooks = root.find(entry.format.keyPath.front());
    if (hooks == root.end() || !hooks->is_object()) return root;
    for (auto event = hooks->begin(); event != hooks->end();) {
        if (!event->is_array()) {
            ++event;
            continue;
        }
        json kept = json::array();
        for (const auto& element : *event) {
            if (entry.format.isFlat()) {
                if (!isOursValue(element)) kept.push_back(element);
                continue;
            }
            const auto handlers = element.is_object() ? element.find("hooks") : element.end();
            if (!element.is_object() || handlers == element.end() || !handlers->is_array()) {
                kept.push_back(element);
                continue;
            }
            json group = element;
            json rest = json::array();
            for (const auto& handler : *handlers)
                if (!isOursValue(handler)) rest.push_back(handler);
            const bool hadOurs = rest.size() != handlers->size();
            if (hadOurs && rest.empty()) continue; // a group of the system's handlers only
            group["hooks"] = rest;
            kept.push_back(group);
        }
        if (kept.empty()) {
            event = hooks->erase(event);
        } else {
            *event = kept;
            ++event;
        }
    }
    if (hooks->empty()) root.erase(entry.format.keyPath.front());
    return root;
}

bool isValidDocument(std::string_view bytes) {
    auto root = JSONSourceParser::parse(bytes);
    if (!root || root->kind != JSONSourceNode::Kind::object) return false;
    const json document = json::parse(bytes, nullptr, false);
    return !document.is_discarded() && document.is_object();
}

const HookCatalogEntry& jsonEntry(unsigned index) {
    static const char* const ids[] = {"claude", "codex", "droid", "cursor"};
    return *HookCatalog::entry(ids[index % 4]);
}

} // namespace
} // namespace velkaro

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velkaro;
    if (size == 0) return 0;
    const std::uint8_t selector = data[0];
    const std::string_view document(reinterpret_cast<const char*>(data + 1), size - 1);
    const HookCatalogEntry& entry = jsonEntry(selector & 3u);
    const bool keepEmpties = (selector & 4u) != 0;
    const bool removingVersion = (selector & 8u) != 0;

    const auto tree = JSONSourceParser::parse(document);
    bool repeatedKeys = true;
    if (tree) {
        checkRanges(*tree, document, document);
        check(!json::parse(document, nullptr, false).is_discarded(),
              "source parser accepts what the reader rejects", document);
        repeatedKeys = hasRepeatedKeys(*tree);
    }

    const HookStatus before = HookConfigEditor::status(document, entry, installFolder);
    const HookPathSet keeping =
        keepEmpties ? HookConfigEditor::emptyContainers(document, entry) : HookPathSet{};

    if (const auto installed = HookConfigEditor::installing(document, entry, installFolder, keeping)) {
        check(isValidDocument(*installed), "install gave an invalid document", document);
        check(HookConfigEditor::status(*installed, entry, installFolder) == HookStatus::installed(1),
              "install did not give status installed", document);
        const auto again = HookConfigEditor::installing(*installed, entry, installFolder, keeping);
        check(again && *again == *installed, "a second install changed the file", document);

        // Whether the install added "version" (flat form, and the file had none).
        const bool lacking =
            entry.format.isFlat() &&
            (isAllJSONSpace(document) || HookConfigEditor::lacksVersion(document, entry).value_or(false));
        if (!repeatedKeys || isAllJSONSpace(document)) {
            const auto user = withoutOurs(document, entry, lacking);
            const auto result = withoutOurs(*installed, entry, lacking);
            check(user && result && *user == *result, "install changed more than the system's handlers",
                  document);
        }

        // The "version" an install added stays while the user's own hooks need it.
        const auto plain = withoutOurs(document, entry, false);
        const bool versionStays = lacking && plain && plain->contains(entry.format.keyPath.front());
        if (before == HookStatus::notInstalled() && !isAllJSONSpace(document) && !versionStays) {
            const HookPathSet empties = HookConfigEditor::emptyContainers(document, entry);
            const auto interiors = HookConfigEditor::emptyInteriors(document, entry);
            const auto recorded = HookConfigEditor::installing(document, entry, installFolder, empties);
            check(recorded.has_value(), "install failed with the recorded keeping set", document);
            const auto removed = HookConfigEditor::uninstalling(*recorded, entry, empties, lacking);
            check(removed.has_value(), "uninstall of an install failed", document);
            check(HookConfigEditor::restoring(interiors, *removed) == document,
                  "install then uninstall did not give back the file", document);
        }
    }

    if (const auto removed = HookConfigEditor::uninstalling(document, entry, keeping, removingVersion)) {
        if (*removed != document) {
            check(isValidDocument(*removed), "uninstall gave an invalid document", document);
            check(HookConfigEditor::status(*removed, entry, installFolder) == HookStatus::notInstalled(),
                  "uninstall left handlers of the system", document);
            if (!repeatedKeys) {
                const auto user = withoutOurs(document, entry, removingVersion);
                const auto result = withoutOurs(*removed, entry, removingVersion);
                check(user && result && *user == *result, "uninstall changed more than the system's handlers",
                      document);
            }
        }
    }
    return 0;
}
