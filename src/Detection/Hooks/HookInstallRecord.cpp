/*
 * Turns an install record into JSON text and back. Decoding gives up at the first member that
 * fails a check, so a caller gets a whole record or nothing. Encoding leaves out optional members
 * that hold their default, and decoding fills the same default in for them. Raw file bytes travel
 * as base64, because a JSON string can't hold arbitrary bytes.
 */
#include "Detection/Hooks/HookInstallRecord.hpp"

#include "Platform/Defaults.hpp"
#include "Platform/Json.hpp"

namespace velkaro {
namespace {

using json::Json;

// One element that is no string rejects the whole list. An empty array is valid and gives an empty
// vector, which differs from no result.
std::optional<std::vector<std::string>> strings(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> result;
    for (const auto& element : value) {
        if (!element.is_string()) return std::nullopt;
        result.push_back(element.get<std::string>());
    }
    return result;
}

std::optional<std::string> base64Member(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return base64Decode(value.get<std::string>());
}

} // namespace

std::optional<HookInstallRecord> HookInstallRecord::decode(std::string_view bytes) {
    auto root = json::parse(bytes);
    if (!root || !root->is_object()) return std::nullopt;
    HookInstallRecord record;

    const Json* emptyBefore = json::member(*root, "emptyBefore");
    if (!emptyBefore || !emptyBefore->is_array()) return std::nullopt;
    for (const auto& path : *emptyBefore) {
        auto keys = strings(path);
        if (!keys) return std::nullopt;
        record.emptyBefore.push_back(std::move(*keys));
    }
    auto createdFile = json::requiredBool(*root, "createdFile");
    if (!createdFile) return std::nullopt;
    record.createdFile = *createdFile;

    // There are two layers: an empty outer result means an unusable member and fails the decoding,
    // an empty inner one means that it is absent and counts as false.
    auto addedVersion = json::optionalBool(*root, "addedVersion");
    if (!addedVersion) return std::nullopt;
    record.addedVersion = addedVersion->value_or(false);

    if (const Json* blank = json::member(*root, "blankBefore")) {
        record.blankBefore = base64Member(*blank);
        // A member that is present but can't be decoded rejects the record, instead of passing for
        // one that was never written.
        if (!record.blankBefore) return std::nullopt;
    }
    if (const Json* interiors = json::member(*root, "interiors")) {
        if (!interiors->is_array()) return std::nullopt;
        for (const auto& item : *interiors) {
            const Json* path = json::member(item, "path");
            const Json* interiorBytes = json::member(item, "bytes");
            if (!path || !interiorBytes) return std::nullopt;
            auto keys = strings(*path);
            auto decoded = base64Member(*interiorBytes);
            if (!keys || !decoded) return std::nullopt;
            record.interiors.push_back({std::move(*keys), std::move(*decoded)});
        }
    }
    if (const Json* backups = json::member(*root, "backups")) {
        auto names = strings(*backups);
        if (!names) return std::nullopt;
        record.backups = std::move(*names);
    }
    return record;
}

std::string HookInstallRecord::encode() const {
    Json root = Json::object();
    // This member and the next are written even when empty or false, since decoding requires both.
    root["emptyBefore"] = emptyBefore;
    root["createdFile"] = createdFile;
    if (addedVersion) root["addedVersion"] = true;
    if (blankBefore) root["blankBefore"] = base64Encode(*blankBefore);
    if (!interiors.empty()) {
        Json items = Json::array();
        for (const auto& interior : interiors)
            items.push_back({{"path", interior.path}, {"bytes", base64Encode(interior.bytes)}});
        root["interiors"] = std::move(items);
    }
    if (!backups.empty()) root["backups"] = backups;
    // If dumping fails, the result is an object without the required members, which decoding
    // rejects.
    return json::dump(root).value_or("{}");
}

} // namespace velkaro
