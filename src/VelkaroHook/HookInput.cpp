#include "VelkaroHook/HookInput.hpp"

#include "Platform/Text.hpp"

#include <optional>

namespace velkaro {
namespace {

constexpr std::size_t maxKeyBytes = 64;
constexpr std::size_t maxValueBytes = 256;
constexpr std::size_t maxDigits = 18;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The position of the quote that closes a string whose contents start at `from`; a
// backslash skips the byte after it. Nothing when the input ends first.
std::optional<std::size_t> closingQuote(std::string_view bytes, std::size_t from) {
    for (std::size_t i = from; i < bytes.size(); ++i) {
        if (bytes[i] == '\\') {
            ++i;
            continue;
        }
        if (bytes[i] == '"') return i;
    }
    return std::nullopt;
}

std::size_t skipSpace(std::string_view bytes, std::size_t from) {
    while (from < bytes.size() && isSpace(bytes[from]))
        ++from;
    return from;
}

} // namespace

const HookInput::KeySet& HookInput::numberKeys() {
    static const KeySet keys{"ts", "seq"};
    return keys;
}

const HookInput::KeySet& HookInput::wantedKeys() {
    static const KeySet keys{
        "session_id", "sessionID", "sessionId", "conversation_id", "notification_type", "agent_id",
        "inst",       "ts",        "seq"};
    return keys;
}

HookFields HookInput::topLevelStrings(std::string_view bytes, const KeySet& keys) {
    HookFields fields;
    int depth = 0;
    bool expectingKey = false;
    std::size_t i = 0;
    // After a member's value: the next key may only follow a ",".
    auto afterMember = [&](std::size_t next) {
        expectingKey = false;
        depth = 1;
        i = next;
    };
    while (i < bytes.size()) {
        const char c = bytes[i];
        if (c != '"') {
            if (c == '{' || c == '[') {
                if (++depth == 1) expectingKey = c == '{';
            } else if (c == '}' || c == ']') {
                --depth;
            } else if (c == ',' && depth == 1) {
                expectingKey = true;
            }
            ++i;
            continue;
        }
        const auto keyEnd = closingQuote(bytes, i + 1);
        if (!keyEnd) break; // an unterminated string ends the scan
        if (depth != 1 || !expectingKey) {
            i = *keyEnd + 1; // a string that is no member key
            continue;
        }
        const std::string_view rawKey = bytes.substr(i + 1, *keyEnd - i - 1);
        // Wanted keys are ASCII, so a key with ill-formed UTF-8 matches none of them.
        const bool wanted = rawKey.size() <= maxKeyBytes && keys.contains(rawKey);

        std::size_t at = skipSpace(bytes, *keyEnd + 1);
        if (at == bytes.size()) break;
        if (bytes[at] != ':') {
            afterMember(at); // the string was no key after all
            continue;
        }
        at = skipSpace(bytes, at + 1);

        if (wanted && numberKeys().contains(rawKey) && at < bytes.size() && isDigit(bytes[at])) {
            std::size_t end = at;
            while (end < bytes.size() && isDigit(bytes[end]))
                ++end;
            if (end == bytes.size()) break; // cut off inside the number
            const char after = bytes[end];
            if (end - at <= maxDigits && (isSpace(after) || after == ',' || after == '}'))
                fields.insert_or_assign(std::string(rawKey), std::string(bytes.substr(at, end - at)));
            afterMember(end);
            continue;
        }
        if (at == bytes.size()) break;
        if (bytes[at] != '"') {
            afterMember(at); // not a string: objects and arrays move the depth as usual
            continue;
        }
        const auto valueEnd = closingQuote(bytes, at + 1);
        if (!valueEnd) break;
        const std::size_t length = *valueEnd - at - 1;
        if (wanted && length <= maxValueBytes)
            fields.insert_or_assign(std::string(rawKey), repairUTF8(bytes.substr(at + 1, length)));
        afterMember(*valueEnd + 1);
    }
    return fields;
}

} // namespace velkaro
