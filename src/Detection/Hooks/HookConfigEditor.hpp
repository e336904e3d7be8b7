#pragma once

#include "Detection/Hooks/HookCatalog.hpp"
#include "Detection/Hooks/HookInstallRecord.hpp"
#include "Detection/Hooks/JsonSourceTree.hpp"
#include "Detection/NameCoded.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// The state of one agent's hooks as the user sees it.
struct HookStatus {
    enum class Kind {
        installed,     // exactly the wanted handlers (JSON: version 1), or the current plug-in text
        notInstalled,  // none of the system's handlers, an empty file or no file
        outdated,      // some of the system's handlers but not the wanted set, or an older plug-in
        configMissing, // the agent is not set up here (decided from its folder by the caller)
        unreadable,    // not a settings document, or a plug-in file the system did not write
    };
    Kind kind = Kind::notInstalled;
    int version = 0; // `installed` only

    [[nodiscard]] static HookStatus installed(int version) { return {Kind::installed, version}; }
    [[nodiscard]] static HookStatus notInstalled() { return {Kind::notInstalled, 0}; }
    [[nodiscard]] static HookStatus outdated() { return {Kind::outdated, 0}; }
    [[nodiscard]] static HookStatus configMissing() { return {Kind::configMissing, 0}; }
    [[nodiscard]] static HookStatus unreadable() { return {Kind::unreadable, 0}; }
    bool operator==(const HookStatus&) const = default;
};

// The failures of installing or removing hooks. When one is raised nothing on disk changed.
enum class HookInstallError {
    configMissing,       // the agent's folder does not exist
    unreadable,          // the file or document cannot be read or parsed
    unexpectedShape,     // a repeated key or a wrong type on the way, or an edit failed its self-check
    changedWhileEditing, // the file changed between reading and writing
    notOurFile,          // a plug-in file the system did not write is in the way
    notWritable,         // the file is read-only
    writeFailed,         // writing, creating a folder or removing failed
};

template <> struct NameTable<HookInstallError> {
    static constexpr std::string_view typeName = "HookInstallError";
    static constexpr std::array<std::pair<HookInstallError, std::string_view>, 7> entries{{
        {HookInstallError::configMissing, "configMissing"},
        {HookInstallError::unreadable, "unreadable"},
        {HookInstallError::unexpectedShape, "unexpectedShape"},
        {HookInstallError::changedWhileEditing, "changedWhileEditing"},
        {HookInstallError::notOurFile, "notOurFile"},
        {HookInstallError::notWritable, "notWritable"},
        {HookInstallError::writeFailed, "writeFailed"},
    }};
};

// The one user-facing sentence for an error; `file` is how the file is named to the user
// ("~/" followed by the entry's configPath). Only a JSON file is said to need valid JSON.
[[nodiscard]] std::string message(HookInstallError error, std::string_view file, bool json = true);

// Paths of object keys from a settings document's root: the key path to the hooks object,
// or the key path and an event name.
using HookKeyPath = std::vector<std::string>;
using HookPathSet = std::set<HookKeyPath>;

// Reading and editing the text of one hook-capable agent's settings file together with the
// agent's catalog entry. Every function is pure: bytes in, bytes or facts out. Edits are
// splices (JSONSourceText): new text after a container's last child, or one child removed
// with one separating comma, so everything the system did not add keeps its bytes. Before
// every single splice the current bytes are validated and parsed again.
class HookConfigEditor {
  public:
    // One hook handler of the system: the event it is listed under, its group's matcher
    // (never in the flat form) and the shell command it runs.
    struct OurHandler {
        std::string event;
        std::optional<std::string> matcher;
        std::string command;
        bool operator==(const OurHandler&) const = default;
    };

    // Stands in for an empty or white-space-only file.
    static constexpr std::string_view blankDocument = "{}\n";

    // MARK: reading

    // One handler per hook event rule of the entry's agent, in rule order.
    [[nodiscard]] static std::vector<OurHandler> expectedHandlers(const HookCatalogEntry& entry,
                                                                  const std::filesystem::path& installFolder);
    // The status of a file's bytes. Never `configMissing`; never fails.
    [[nodiscard]] static HookStatus status(std::string_view text, const HookCatalogEntry& entry,
                                           const std::filesystem::path& installFolder);
    // The JSON text of one handler (flat) or of one group holding it. Its first line
    // carries no indentation; further lines start with `lineEnding` and `indent`.
    [[nodiscard]] static std::string group(const OurHandler& handler, std::string_view indent,
                                           std::string_view unit, std::string_view lineEnding, bool flat);
    // What the preferences show under "Show what changes".
    [[nodiscard]] static std::string preview(const HookCatalogEntry& entry,
                                             const std::filesystem::path& installFolder);

    // MARK: editing

    // The bytes with every handler of the system replaced by the expected ones (a plug-in
    // entry gives the current plug-in text). Identical bytes when already installed.
    // Checks itself: the result must have status installed, and must be the input plus
    // only the system's handlers, the containers holding them and, when lacking, "version".
    [[nodiscard]] static std::expected<std::string, HookInstallError>
    installing(std::string_view bytes, const HookCatalogEntry& entry,
               const std::filesystem::path& installFolder, const HookPathSet& keeping);
    // The bytes without the system's handlers. Event arrays and the hooks object that
    // become empty go too, unless their path is in `keeping`; with `removingVersion`, a
    // top-level "version" written exactly 1 goes once no hooks remain. Identical bytes when
    // there was nothing to remove. A plug-in entry gives empty bytes.
    [[nodiscard]] static std::expected<std::string, HookInstallError>
    uninstalling(std::string_view bytes, const HookCatalogEntry& entry, const HookPathSet& keeping,
                 bool removingVersion);
    // Flat form only: whether the root has no "version" member.
    [[nodiscard]] static std::expected<bool, HookInstallError> lacksVersion(std::string_view bytes,
                                                                            const HookCatalogEntry& entry);
    // Paths of the hooks object (when it has no members) or of its empty event arrays.
    [[nodiscard]] static HookPathSet emptyContainers(std::string_view bytes, const HookCatalogEntry& entry);
    // The white space inside empty brackets along the key path and of the hooks object's values.
    [[nodiscard]] static std::vector<HookInstallRecord::Interior>
    emptyInteriors(std::string_view bytes, const HookCatalogEntry& entry);
    // Puts white-space interiors back into containers that are exactly "{}" or "[]" again.
    [[nodiscard]] static std::string restoring(const std::vector<HookInstallRecord::Interior>& interiors,
                                               std::string_view bytes);

    // A document as the platform's JSON reader reads it, with the system's traces left out:
    // empty arrays in the hooks object, objects on the key path left empty, and, with
    // `withoutVersion`, the top-level "version". Nothing when the top level is no object.
    // Install checks itself by comparing these forms.
    [[nodiscard]] static std::optional<nlohmann::json>
    normalized(std::string_view bytes, const HookKeyPath& keyPath, bool withoutVersion);

  private:
    // Both the platform's JSON reader and the source parser read an object: the root node.
    [[nodiscard]] static std::expected<JSONSourceNode, HookInstallError> validated(std::string_view bytes);
    // The one member named `key`: nothing for none or a node that is not an object;
    // `unexpectedShape` for two or more.
    [[nodiscard]] static std::expected<const JSONSourceMember*, HookInstallError>
    uniqueMember(std::string_view key, const JSONSourceNode& node);
    // The object at the key path: nothing when a key is missing; `unexpectedShape` for a
    // repeated key or a value on the way that is not an object.
    [[nodiscard]] static std::expected<const JSONSourceNode*, HookInstallError>
    hooksObject(const JSONSourceNode& root, const HookKeyPath& keyPath);
    // The node at a path, of any kind; a missing key is `unexpectedShape`.
    [[nodiscard]] static std::expected<const JSONSourceNode*, HookInstallError>
    node(const HookKeyPath& path, const JSONSourceNode& root);
    [[nodiscard]] static std::expected<std::vector<OurHandler>, HookInstallError>
    ourHandlers(const JSONSourceNode& root, const HookKeyPath& keyPath, bool flat);
    [[nodiscard]] static bool isOurs(const JSONSourceNode& handler);

    struct Found {
        const JSONSourceNode* container = nullptr;
        std::size_t index = 0;
        std::string event;
        bool wholeGroup = false;
    };
    [[nodiscard]] static std::optional<Found> firstOurs(const JSONSourceNode& hooks, bool flat);
};

} // namespace velkaro
