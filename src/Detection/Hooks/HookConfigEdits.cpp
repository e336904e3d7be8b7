/*
 * Edits hook configuration as source text, splicing single members and elements in or out instead
 * of dumping a parsed value. The parsed nodes hold positions in that text, so the text is parsed
 * anew after a splice before the next one is placed. Installing first runs the uninstall, then
 * appends one group per expected handler, and at the end uninstalls its own result and compares
 * the two normalized documents. The remaining functions collect which containers were empty, and
 * the blank bytes inside them, in the forms that the uninstall and the restore take as input.
 */
#include "Detection/Hooks/HookConfigEditor.hpp"
#include "Platform/Json.hpp"

#include <algorithm>

// The editing side of HookConfigEditor: splices that add or take out the system's hook
// handlers, and the facts an install records so that an uninstall can restore the file.
namespace velkaro {
namespace {

using Kind = JSONSourceNode::Kind;

bool isEmptyArray(const JSONSourceNode& node) {
    return node.kind == Kind::array && node.elements.empty();
}

HookKeyPath appended(HookKeyPath path, const std::string& key) {
    path.push_back(key);
    return path;
}

// The index of the first member named `key` whose value passes `test`.
template <class Test>
std::optional<std::size_t> firstMemberIndex(const JSONSourceNode& object, std::string_view key, Test test) {
    // A member that has the key but fails the test is passed over, so a repeated key can still
    // match later: for {"Stop": [1], "Stop": []} and the empty-array test the result is 1.
    for (std::size_t i = 0; i < object.members.size(); ++i)
        if (object.members[i].key == key && test(object.members[i].value)) return i;
    return std::nullopt;
}

} // namespace

// Returns the first of the system's handlers in document order, as the container and index to cut.
// The container pointer leads into the tree of `hooks`, so it is valid only while that parsed root
// lives and its text is unedited.
std::optional<HookConfigEditor::Found> HookConfigEditor::firstOurs(const JSONSourceNode& hooks, bool flat) {
    for (const auto& eventMember : hooks.members) {
        const JSONSourceNode& events = eventMember.value;
        if (events.kind != Kind::array) continue;
        for (std::size_t i = 0; i < events.elements.size(); ++i) {
            const JSONSourceNode& element = events.elements[i];
            if (flat) {
                if (isOurs(element)) return Found{&events, i, eventMember.key, true};
                continue;
            }
            if (element.kind != Kind::object) continue;
            const JSONSourceMember* handlers = nullptr;
            // The first "hooks" member decides: if its value is no array the element is skipped,
            // even when a second member of that name follows.
            for (const auto& member : element.members) {
                if (member.key != "hooks") continue;
                handlers = &member;
                break;
            }
            if (!handlers || handlers->value.kind != Kind::array) continue;
            const auto& list = handlers->value.elements;
            const auto ours = std::ranges::find_if(list, isOurs);
            // This also skips a group with an empty handler list, for which the all_of below would
            // be true. Such a group is not ours to remove.
            if (ours == list.end()) continue;
            if (std::ranges::all_of(list, isOurs)) return Found{&events, i, eventMember.key, true};
            // The group also holds foreign handlers, so just one handler is cut from the group's
            // own list. With [theirs, ours] that is index 1, and the group stays in the event
            // array.
            return Found{&handlers->value, static_cast<std::size_t>(ours - list.begin()), eventMember.key,
                         false};
        }
    }
    return std::nullopt;
}

// Gives a value in which empty event arrays, and the objects on the key path left empty without
// them, are dropped. Two documents that differ only in such containers or in formatting then
// compare equal.
std::optional<nlohmann::json> HookConfigEditor::normalized(std::string_view bytes, const HookKeyPath& keyPath,
                                                           bool withoutVersion) {
    auto root = json::parse(bytes);
    if (!root || !root->is_object()) return std::nullopt;
    if (withoutVersion) root->erase("version");
    // path[0] is the root and path[n] the object reached by the first n keys, so path[level - 1]
    // is the parent of path[level] in the loop at the end.
    std::vector<nlohmann::json*> path{&*root};
    for (const auto& key : keyPath) {
        auto found = path.back()->find(key);
        // Without a complete chain of objects there is no hooks object to prune, and the document
        // is compared as it stands.
        if (found == path.back()->end() || !found->is_object()) return root;
        path.push_back(&*found);
    }
    nlohmann::json& hooks = *path.back();
    for (auto it = hooks.begin(); it != hooks.end();) {
        if (it->is_array() && it->empty())
            it = hooks.erase(it);
        else
            ++it;
    }
    // Works from the innermost object outwards and stops at the first one with content. With the
    // key path {"hooks"}, {"hooks": {"Stop": []}} has become {"hooks": {}} and now becomes {}. The
    // root itself is not erased, since the loop ends before level 0.
    for (std::size_t level = keyPath.size(); level > 0; --level) {
        if (!path[level]->empty()) break;
        path[level - 1]->erase(keyPath[level - 1]);
    }
    return root;
}

std::expected<bool, HookInstallError> HookConfigEditor::lacksVersion(std::string_view bytes,
                                                                     const HookCatalogEntry& entry) {
    if (!entry.format.isFlat()) return false;
    auto root = validated(bytes);
    if (!root) return std::unexpected(root.error());
    auto version = uniqueMember("version", *root);
    if (!version) return std::unexpected(version.error());
    // A null pointer means that the member is absent, which is distinct from the error case above.
    // Only flat formats get this far, so other formats are never given a version.
    return *version == nullptr;
}

// MARK: installing

std::expected<std::string, HookInstallError>
HookConfigEditor::installing(std::string_view bytes, const HookCatalogEntry& entry,
                             const std::filesystem::path& installFolder, const HookPathSet& keeping) {
    if (!entry.format.isJSON()) return HookCatalog::currentPluginText(entry, installFolder);
    // A text that already has the current handlers comes back byte for byte, so installing twice
    // makes no second edit.
    if (status(bytes, entry, installFolder) == HookStatus::installed(HookCatalog::jsonTextVersion))
        return std::string(bytes);

    // The appends below need a parsed root object, which blank text does not have.
    const std::string base = isAllJSONSpace(bytes) ? std::string(blankDocument) : std::string(bytes);
    // Handlers from an earlier install go first, otherwise appending would double them. A version
    // member stays, so that the check after this sees whether the file has one.
    auto stripped = uninstalling(base, entry, keeping, /*removingVersion=*/false);
    if (!stripped) return std::unexpected(stripped.error());
    auto lacking = lacksVersion(*stripped, entry);
    if (!lacking) return std::unexpected(lacking.error());

    JSONSourceText text(*stripped);
    if (*lacking) {
        auto root = validated(text.bytes);
        if (!root) return std::unexpected(HookInstallError::unreadable);
        text.append(*root, [](const std::string&) { return "\"version\": 1"; });
    }

    const bool flat = entry.format.isFlat();
    const HookKeyPath& keyPath = entry.format.keyPath;
    for (const auto& handler : expectedHandlers(entry, installFolder)) {
        const HookKeyPath eventPath = appended(keyPath, handler.event);
        // Creates the missing levels one at a time. For the key path {"hooks"} and the event
        // "Stop", the first pass adds "hooks": {} to the root and the second adds "Stop": []
        // inside it. Each pass parses again because the append before it moved positions.
        for (std::size_t j = 0; j < eventPath.size(); ++j) {
            auto root = validated(text.bytes);
            if (!root) return std::unexpected(root.error());
            auto parent = node(
                HookKeyPath(eventPath.begin(), eventPath.begin() + static_cast<std::ptrdiff_t>(j)), *root);
            if (!parent) return std::unexpected(parent.error());
            if ((*parent)->kind != Kind::object) return std::unexpected(HookInstallError::unexpectedShape);
            auto existing = uniqueMember(eventPath[j], **parent);
            if (!existing) return std::unexpected(existing.error());
            // An existing value is accepted here whatever its kind. The next pass rejects it if it
            // is no object, and the check after the loop rejects a last value that is no array.
            if (*existing) continue;
            const std::string member =
                JSONSourceText::literal(eventPath[j]) + ": " + (j + 1 == eventPath.size() ? "[]" : "{}");
            text.append(**parent, [&](const std::string&) { return member; });
        }
        auto root = validated(text.bytes);
        if (!root) return std::unexpected(root.error());
        auto events = node(eventPath, *root);
        if (!events) return std::unexpected(events.error());
        if ((*events)->kind != Kind::array) return std::unexpected(HookInstallError::unexpectedShape);
        const std::string unit = text.indentUnit();
        const std::string ending = text.lineEnding();
        text.append(**events,
                    [&](const std::string& indent) { return group(handler, indent, unit, ending, flat); });
    }

    // Self-check: installed, and nothing but the system's additions changed.
    if (status(text.bytes, entry, installFolder) != HookStatus::installed(HookCatalog::jsonTextVersion))
        return std::unexpected(HookInstallError::unexpectedShape);
    // The undo keeps no paths, so it may drop containers that `stripped` still has. That is why
    // both sides are normalized before they are compared. The version is taken out only if this
    // call added it, as `stripped` lacks it in that case.
    auto undone = uninstalling(text.bytes, entry, /*keeping=*/{}, /*removingVersion=*/*lacking);
    if (!undone) return std::unexpected(undone.error());
    const auto before = normalized(*stripped, keyPath, /*withoutVersion=*/false);
    const auto after = normalized(*undone, keyPath, /*withoutVersion=*/*lacking);
    if (!before || !after || *before != *after) return std::unexpected(HookInstallError::unexpectedShape);
    // `text.bytes` is a member and not a local variable, so without the move the return would copy
    // the string.
    return std::move(text.bytes);
}

// MARK: uninstalling

std::expected<std::string, HookInstallError> HookConfigEditor::uninstalling(std::string_view bytes,
                                                                            const HookCatalogEntry& entry,
                                                                            const HookPathSet& keeping,
                                                                            bool removingVersion) {
    // For such a format the install returns the whole text, so nothing of it is left.
    if (!entry.format.isJSON()) return std::string();
    if (isAllJSONSpace(bytes)) return std::string(bytes);

    const HookKeyPath& keyPath = entry.format.keyPath;
    JSONSourceText text{std::string(bytes)};
    bool removedAny = false;
    std::set<std::string> touchedEvents;
    // Each round removes one child and parses again, since the removal makes the other positions
    // stale. The loop ends when there is no hooks object or no handler of ours in it.
    for (;;) {
        auto root = validated(text.bytes);
        if (!root) return std::unexpected(root.error());
        auto hooks = hooksObject(*root, keyPath);
        if (!hooks) return std::unexpected(hooks.error());
        if (!*hooks) break;
        auto found = firstOurs(**hooks, entry.format.isFlat());
        if (!found) break;
        text.removeChild(found->index, *found->container);
        removedAny = true;
        // Only taking out a whole group can empty an event array; after a single handler is cut,
        // its group still stands there.
        if (found->wholeGroup) touchedEvents.insert(found->event);
    }
    // Without a removal the input is returned untouched, and a version member stays even when
    // `removingVersion` is set.
    if (!removedAny) return std::string(bytes);

    // Event arrays the removal emptied.
    bool removedEvent = false;
    // Only events that lost a group are looked at, so an array that was empty beforehand under
    // another event is left alone.
    for (const auto& event : touchedEvents) {
        if (keeping.contains(appended(keyPath, event))) continue;
        auto root = validated(text.bytes);
        if (!root) return std::unexpected(root.error());
        auto hooks = hooksObject(*root, keyPath);
        if (!hooks) return std::unexpected(hooks.error());
        if (!*hooks || (*hooks)->kind != Kind::object) break;
        if (auto index = firstMemberIndex(**hooks, event, isEmptyArray)) {
            text.removeChild(*index, **hooks);
            removedEvent = true;
        }
    }

    // A hooks object the removal emptied.
    if (removedEvent && !keyPath.empty() && !keeping.contains(keyPath)) {
        auto root = validated(text.bytes);
        if (!root) return std::unexpected(root.error());
        auto hooks = hooksObject(*root, keyPath);
        if (!hooks) return std::unexpected(hooks.error());
        // Just the innermost object is removed. With a longer key path, an outer object that
        // becomes empty stays.
        if (*hooks && (*hooks)->members.empty()) {
            const HookKeyPath parentPath(keyPath.begin(), keyPath.end() - 1);
            auto parent = hooksObject(*root, parentPath);
            if (!parent) return std::unexpected(parent.error());
            if (*parent) {
                auto any = [](const JSONSourceNode&) { return true; };
                if (auto index = firstMemberIndex(**parent, keyPath.back(), any))
                    text.removeChild(*index, **parent);
            }
        }
    }

    if (removingVersion) {
        auto root = validated(text.bytes);
        if (!root) return std::unexpected(root.error());
        auto hooks = hooksObject(*root, keyPath);
        if (!hooks) return std::unexpected(hooks.error());
        // True also for a hooks object without members; one non-empty event is enough to keep the
        // version.
        const bool noHooksLeft =
            !*hooks || std::ranges::all_of((*hooks)->members, [](const JSONSourceMember& member) {
                return isEmptyArray(member.value);
            });
        auto any = [](const JSONSourceNode&) { return true; };
        if (auto first = firstMemberIndex(*root, "version", any); noHooksLeft && first) {
            const JSONSourceRange range = root->members[*first].value.range;
            // Compares the source bytes, so only a value spelled 1, as the install writes it, is
            // removed. A 2 or 1.0 stays.
            if (text.bytes.compare(range.start, range.length(), "1") == 0) text.removeChild(*first, *root);
        }
    }

    auto final = validated(text.bytes);
    if (!final) return std::unexpected(final.error());
    return std::move(text.bytes);
}

// MARK: facts for the install record

HookPathSet HookConfigEditor::emptyContainers(std::string_view bytes, const HookCatalogEntry& entry) {
    if (!entry.format.isJSON() || isAllJSONSpace(bytes)) return {};
    auto root = validated(bytes);
    if (!root) return {};
    auto hooks = hooksObject(*root, entry.format.keyPath);
    if (!hooks || !*hooks) return {};
    // An empty hooks object is recorded by its own path. For {"hooks": {"Stop": []}} the set holds
    // {"hooks", "Stop"} instead, which is enough to keep both: the uninstall skips that array, and
    // then has no removed event that would lead it to the object.
    if ((*hooks)->members.empty()) return {entry.format.keyPath};
    HookPathSet paths;
    for (const auto& member : (*hooks)->members)
        if (isEmptyArray(member.value)) paths.insert(appended(entry.format.keyPath, member.key));
    return paths;
}

std::vector<HookInstallRecord::Interior> HookConfigEditor::emptyInteriors(std::string_view bytes,
                                                                          const HookCatalogEntry& entry) {
    std::vector<HookInstallRecord::Interior> interiors;
    if (!entry.format.isJSON() || isAllJSONSpace(bytes)) return interiors;
    auto root = validated(bytes);
    if (!root) return interiors;
    auto note = [&](const JSONSourceNode& container, const HookKeyPath& path) {
        // Two bytes are just the brackets, with nothing between them to note. { } has length 3 and
        // yields one space.
        if (!container.isContainer() || container.childCount() > 0 || container.range.length() < 3) return;
        interiors.push_back(
            {path, std::string(bytes.substr(container.range.start + 1, container.range.length() - 2))});
    };
    note(*root, {});
    const JSONSourceNode* current = &*root;
    HookKeyPath path;
    for (const auto& key : entry.format.keyPath) {
        auto member = uniqueMember(key, *current);
        // Containers noted so far are still returned when the path breaks off.
        if (!member || !*member) return interiors;
        current = &(*member)->value;
        path.push_back(key);
        note(*current, path);
    }
    if (current->kind == Kind::object)
        for (const auto& member : current->members)
            note(member.value, appended(path, member.key));
    return interiors;
}

std::string HookConfigEditor::restoring(const std::vector<HookInstallRecord::Interior>& interiors,
                                        std::string_view bytes) {
    std::string result(bytes);
    for (const auto& interior : interiors) {
        // Only blank bytes are put back, so a record can't bring other content into the file.
        if (!isAllJSONSpace(interior.bytes)) continue;
        // Parsed again for each interior, because the insertion before it shifted what follows.
        auto root = validated(result);
        if (!root) continue;
        auto container = node(interior.path, *root);
        // Length 2 means a bare {} or []. A container that has gained children or blanks since is
        // left as it is, and the remaining interiors are still tried.
        if (!container || !(*container)->isContainer() || (*container)->range.length() != 2) continue;
        result.insert((*container)->range.start + 1, interior.bytes);
    }
    return result;
}

} // namespace velkaro
