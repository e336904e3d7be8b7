#include "Detection/Readers/ClaudeTranscriptReader.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/Json.hpp"
#include "Platform/Text.hpp"

#include <vector>

namespace velkaro {
namespace {

using json::Json;

constexpr std::string_view interruptNotice = "[Request interrupted by user";

const Json* messageOf(const Json& line) {
    const Json* message = json::member(line, "message");
    return message && message->is_object() ? message : nullptr;
}

// The message's "content" when it is an array of objects only.
const Json* objectParts(const Json& message) {
    const Json* content = json::member(message, "content");
    if (!content || !content->is_array()) return nullptr;
    for (const auto& part : *content)
        if (!part.is_object()) return nullptr;
    return content;
}

// Whether the assistant's message leaves the turn running: it calls a tool, or it has
// not stopped (no stop reason yet) or stopped for a tool call.
bool isUnfinished(const Json* message) {
    if (!message) return false;
    if (const Json* parts = objectParts(*message)) {
        for (const auto& part : *parts) {
            const Json* type = json::member(part, "type");
            if (type && json::asString(*type) == "tool_use") return true;
        }
    }
    const Json* stopReason = json::member(*message, "stop_reason");
    const auto reason = stopReason ? json::asString(*stopReason) : std::nullopt;
    return !reason || *reason == "tool_use";
}

bool beginsWithInterrupt(const Json* text) {
    const auto value = text ? json::asString(*text) : std::nullopt;
    return value && value->starts_with(interruptNotice);
}

// Whether the user's message is the notice that the user interrupted the request.
bool isInterrupt(const Json* message) {
    if (!message) return false;
    const Json* content = json::member(*message, "content");
    if (content && content->is_string()) return beginsWithInterrupt(content);
    if (const Json* parts = objectParts(*message)) {
        for (const auto& part : *parts)
            if (beginsWithInterrupt(json::member(part, "text"))) return true;
    }
    return false;
}

} // namespace

ClaudeTranscriptReader::TailParse ClaudeTranscriptReader::parseTail(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const auto line = json::parse(*it);
        if (!line || !line->is_object()) continue;
        const Json* typeValue = json::member(*line, "type");
        const auto type = typeValue ? json::asString(*typeValue) : std::nullopt;
        if (type == "assistant") return {"assistant", isUnfinished(messageOf(*line))};
        if (type != "user") continue;
        const Json* meta = json::member(*line, "isMeta");
        if (meta && json::asBool(*meta) == true) continue;
        return {"user", !isInterrupt(messageOf(*line))};
    }
    return {};
}

std::optional<ClaudeTranscriptReader::TailParse>
ClaudeTranscriptReader::parseTail(const std::filesystem::path& file) {
    const auto open = ReadOnlyFile::open(file);
    if (!open) return std::nullopt;
    const auto size = open->size();
    if (!size) return std::nullopt;
    for (const std::size_t window : {firstWindow, lastWindow}) {
        const std::uint64_t start = *size > window ? *size - window : 0;
        const auto bytes = open->read(start, window);
        if (!bytes) return std::nullopt;
        if (bytes->empty()) return TailParse{};
        // A window may begin inside a character: the cut first line then fails to decode
        // as JSON and is passed over.
        const std::string text = repairUTF8(*bytes);
        auto parse = parseTail(std::string_view(text));
        if (parse.lastTurn || *size <= window || window == lastWindow) return parse;
    }
    return TailParse{};
}

} // namespace velkaro
