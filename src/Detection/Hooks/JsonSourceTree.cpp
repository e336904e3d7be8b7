/*
 * Parses JSON into a tree of byte ranges and uses those ranges to edit the text in place. The
 * parser is recursive descent over one shared position: `value` dispatches on the first byte and
 * calls itself for children, while the platform's reader judges the content of strings and
 * literals. The editing half works on `JSONSourceText::bytes`, taking ranges from `childRanges`
 * and guessing the layout from the text around them. An edit shifts the offsets behind it, so each
 * one needs a tree parsed from the text as it then stands.
 */
#include "Detection/Hooks/JsonSourceTree.hpp"

#include "Platform/Json.hpp"

#include <algorithm>

namespace velkaro {
namespace {

// A quote or colon does not end a literal, so `1"a"` is collected as one piece and then rejected
// by `isLiteral`.
bool endsLiteral(char byte) {
    return isJSONSpace(byte) || byte == ',' || byte == '}' || byte == ']';
}

// A number, true, false or null as the platform's JSON reader reads it alone. Only bytes
// such a literal can hold are let through to the reader, which would take a byte order
// mark for the start of a text and a NUL byte for its end.
bool isLiteral(std::string_view bytes) {
    constexpr std::string_view alphabet = "0123456789+-.eEtrufalsn";
    if (bytes.find_first_not_of(alphabet) != std::string_view::npos) return false;
    // The alphabet lets through nonsense such as "nan" or "1-2"; the reader rejects those.
    auto value = json::parse(bytes);
    return value && (value->is_number() || value->is_boolean() || value->is_null());
}

bool isIndent(char byte) {
    return byte == ' ' || byte == '\t';
}

} // namespace

// Written out rather than defaulted: the two types compare each other recursively.
bool JSONSourceNode::operator==(const JSONSourceNode& other) const {
    // Ranges take part, so equal values at different offsets compare unequal.
    return kind == other.kind && range == other.range && members == other.members &&
           elements == other.elements && string == other.string;
}

bool JSONSourceMember::operator==(const JSONSourceMember& other) const {
    return key == other.key && start == other.start && value == other.value;
}

std::size_t JSONSourceNode::childCount() const {
    // Strings and literals have no elements and count 0.
    return kind == Kind::object ? members.size() : elements.size();
}

std::vector<JSONSourceRange> JSONSourceNode::childRanges() const {
    std::vector<JSONSourceRange> ranges;
    if (kind == Kind::object) {
        ranges.reserve(members.size());
        for (const auto& member : members)
            ranges.push_back({member.start, member.value.range.end});
    } else if (kind == Kind::array) {
        ranges.reserve(elements.size());
        for (const auto& element : elements)
            ranges.push_back(element.range);
    }
    return ranges;
}

bool isAllJSONSpace(std::string_view bytes) {
    // True for empty input.
    return std::ranges::all_of(bytes, isJSONSpace);
}

// MARK: parsing

std::expected<JSONSourceNode, JSONSourceError> JSONSourceParser::parse(std::string_view bytes) {
    JSONSourceParser parser(bytes);
    // The mark is stepped over rather than cut off, so offsets still count its 3 bytes and fit the
    // caller's text.
    if (bytes.starts_with("\xEF\xBB\xBF")) parser.position_ = 3;
    parser.skipSpace();
    auto root = parser.value(0);
    if (!root) return root;
    parser.skipSpace();
    if (!parser.atEnd()) return std::unexpected(JSONSourceError{parser.position_});
    return root;
}

void JSONSourceParser::skipSpace() {
    while (!atEnd() && isJSONSpace(peek()))
        ++position_;
}

std::expected<void, JSONSourceError> JSONSourceParser::expect(char byte) {
    if (atEnd() || peek() != byte) return std::unexpected(JSONSourceError{position_});
    ++position_;
    return {};
}

std::expected<std::string, JSONSourceError> JSONSourceParser::string() {
    const std::size_t start = position_;
    if (atEnd() || peek() != '"') return std::unexpected(JSONSourceError{start});
    ++position_;
    for (;;) {
        // An unterminated string is reported at its opening quote, since the end of the input
        // would say little about where it began.
        if (atEnd()) return std::unexpected(JSONSourceError{start});
        const char byte = peek();
        if (byte == '\\') {
            // Skipping both bytes keeps an escaped quote from ending the string. After a backslash
            // at the very end the position lies one past the input, which `atEnd` accepts because
            // it tests with `>=`.
            position_ += 2; // the escaped byte, whatever it is; the reader judges the escape
            continue;
        }
        ++position_;
        if (byte == '"') break;
    }
    // The slice includes both quotes, so it is a complete JSON text by itself, and the reader
    // decodes the escapes.
    auto decoded = json::parse(bytes_.substr(start, position_ - start));
    if (!decoded || !decoded->is_string()) return std::unexpected(JSONSourceError{start});
    return decoded->get<std::string>();
}

// Expects the position on the value's first byte; callers skip white space beforehand. On success
// the position is just behind the value.
std::expected<JSONSourceNode, JSONSourceError> JSONSourceParser::value(int depth) {
    const std::size_t start = position_;
    // The depth test bounds the recursion, so deeply nested input gives an error instead of
    // exhausting the stack.
    if (depth >= json::maxDepth || atEnd()) return std::unexpected(JSONSourceError{position_});
    JSONSourceNode node;
    const char first = peek();

    if (first == '"') {
        auto text = string();
        if (!text) return std::unexpected(text.error());
        node.kind = JSONSourceNode::Kind::string;
        node.string = std::move(*text);
    } else if (first == '[') {
        node.kind = JSONSourceNode::Kind::array;
        ++position_;
        skipSpace();
        // The empty array is handled apart so that a value is required after each comma. In `[1,]`
        // the nested call meets the bracket, finds an empty literal and fails there.
        if (!atEnd() && peek() == ']') {
            ++position_;
        } else {
            for (;;) {
                auto element = value(depth + 1);
                if (!element) return element;
                node.elements.push_back(std::move(*element));
                skipSpace();
                // Anything but a comma leaves the loop and `expect` judges it: `[1 2]` fails at
                // offset 3, the byte "2".
                if (atEnd() || peek() != ',') break;
                ++position_;
                skipSpace();
            }
            if (auto closed = expect(']'); !closed) return std::unexpected(closed.error());
        }
    } else if (first == '{') {
        node.kind = JSONSourceNode::Kind::object;
        ++position_;
        skipSpace();
        if (!atEnd() && peek() == '}') {
            ++position_;
        } else {
            for (;;) {
                JSONSourceMember member;
                // White space has been skipped both on entry and after a comma, so this is where
                // the key's quote must be.
                member.start = position_;
                auto key = string();
                if (!key) return std::unexpected(key.error());
                member.key = std::move(*key);
                skipSpace();
                if (auto colon = expect(':'); !colon) return std::unexpected(colon.error());
                skipSpace();
                auto memberValue = value(depth + 1);
                if (!memberValue) return memberValue;
                member.value = std::move(*memberValue);
                node.members.push_back(std::move(member));
                skipSpace();
                if (atEnd() || peek() != ',') break;
                ++position_;
                skipSpace();
            }
            if (auto closed = expect('}'); !closed) return std::unexpected(closed.error());
        }
    } else {
        while (!atEnd() && !endsLiteral(peek()))
            ++position_;
        // An empty literal means a stray separator or closing bracket where a value should be.
        if (position_ == start || !isLiteral(bytes_.substr(start, position_ - start)))
            return std::unexpected(JSONSourceError{start});
        node.kind = JSONSourceNode::Kind::other;
    }
    // Taken before the caller skips further white space, so a range ends right at its value.
    node.range = {start, position_};
    return node;
}

// MARK: layout

std::string JSONSourceText::indentUnit() const {
    std::size_t at = 0;
    for (;;) {
        const std::size_t feed = bytes.find('\n', at);
        // No line feed is left, or the last one ends the text, so there is no further line to
        // measure.
        if (feed == std::string::npos || feed + 1 >= bytes.size()) return "  ";
        std::size_t end = feed + 1;
        while (end < bytes.size() && isIndent(bytes[end]))
            ++end;
        if (end == bytes.size()) return "  ";
        if (end > feed + 1 && bytes[end] != '\n' && bytes[end] != '\r')
            return bytes.substr(feed + 1, end - feed - 1);
        // Continues at the first byte after the indentation. On a blank line that is its line
        // feed, which the next search finds at once, so no line is skipped.
        at = end;
    }
}

std::size_t JSONSourceText::lineStart(std::size_t offset) const {
    // Guards the subtraction below, which would wrap around at 0.
    if (offset == 0) return 0;
    // Searching from the byte before `offset` makes a line feed belong to the line it ends. In
    // "ab", line feed, "cd", offset 4 gives 3 and offset 2 gives 0.
    const std::size_t feed = bytes.rfind('\n', std::min(offset, bytes.size()) - 1);
    return feed == std::string::npos ? 0 : feed + 1;
}

std::string JSONSourceText::lineIndent(std::size_t offset) const {
    const std::size_t start = lineStart(offset);
    std::size_t end = start;
    while (end < bytes.size() && isIndent(bytes[end]))
        ++end;
    return bytes.substr(start, end - start);
}

bool JSONSourceText::isFirstOnLine(std::size_t offset) const {
    for (std::size_t at = lineStart(offset); at < offset; ++at)
        if (!isIndent(bytes[at])) return false;
    return true;
}

std::string JSONSourceText::lineEnding() const {
    return bytes.find('\r') == std::string::npos ? "\n" : "\r\n";
}

std::string JSONSourceText::literal(std::string_view text) {
    try {
        // The strict handler throws on invalid UTF-8, which leads to the fallback below.
        return json::Json(std::string(text))
            .dump(/*indent=*/-1, /*indent_char=*/' ', /*ensure_ascii=*/false,
                  json::Json::error_handler_t::strict);
    } catch (const json::Json::exception&) {
        return "\"\"";
    }
}

// MARK: editing

void JSONSourceText::append(const JSONSourceNode& container,
                            const std::function<std::string(const std::string& indent)>& text) {
    const std::string ending = lineEnding();
    const auto children = container.childRanges();
    const auto [start, end] = container.range;
    if (children.empty()) {
        const std::string indent = lineIndent(start);
        const std::string inner = indent + indentUnit();
        const std::string child = text(inner);
        // Replaces everything between the brackets, old white space included. An empty `{}` on an
        // unindented line with a two-space unit becomes the opening bracket, the child on its own
        // line behind two spaces, and the closing bracket on a third line.
        bytes.replace(start + 1, end - 1 - (start + 1), ending + inner + child + ending + indent);
        return;
    }
    const JSONSourceRange last = children.back();
    // A last child that starts its line means one child per line, so the new one gets a line with
    // the same indentation. The comma goes directly behind the last child, and what stood before
    // the closing bracket stays.
    if (isFirstOnLine(last.start)) {
        const std::string indent = lineIndent(last.start);
        bytes.insert(last.end, "," + ending + indent + text(indent));
    } else {
        // Inline layout: appending 3 to `[1, 2]` inserts at offset 5 and gives `[1, 2, 3]`.
        bytes.insert(last.end, ", " + text(lineIndent(start)));
    }
}

void JSONSourceText::removeChild(std::size_t index, const JSONSourceNode& container) {
    const auto children = container.childRanges();
    if (index >= children.size()) return;
    // An only child has no comma to take along, so the container is emptied, white space included:
    // `[ 1 ]` becomes `[]`.
    if (children.size() == 1) {
        const auto [start, end] = container.range;
        bytes.erase(start + 1, end - 1 - (start + 1));
    } else if (index > 0) {
        // Cuts from the end of the previous child, taking the comma in front. Index 1 of `[1, 2,
        // 3]` erases 3 bytes from offset 2 and leaves `[1, 3]`.
        bytes.erase(children[index - 1].end, children[index].end - children[index - 1].end);
    } else {
        // The first child has no comma in front, so the one behind it goes, and the second child
        // moves to its place: `[1, 2, 3]` becomes `[2, 3]`.
        bytes.erase(children[0].start, children[1].start - children[0].start);
    }
}

} // namespace velkaro
