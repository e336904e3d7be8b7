#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A JSON parser that remembers where every value sits in its source, and a text holder
// that splices new children into a document, or takes one out, in the document's own
// layout. Neither ever re-serialises a document: every edit changes only the bytes it
// inserts or removes, so key order, indentation, line endings, blank lines and spacing
// stay as the user wrote them.
//
// A tree describes exactly the bytes it was parsed from. After any splice its ranges are
// stale: parse again before the next edit.
namespace velkaro {

// Byte offsets into the UTF-8 source, counted from 0; half-open.
struct JSONSourceRange {
    std::size_t start = 0;
    std::size_t end = 0;

    [[nodiscard]] std::size_t length() const { return end - start; }
    bool operator==(const JSONSourceRange&) const = default;
};

struct JSONSourceMember;

struct JSONSourceNode {
    enum class Kind { object, array, string, other };
    using Member = JSONSourceMember;

    Kind kind = Kind::other;
    // Objects and arrays: opening through closing bracket. Strings: opening through
    // closing quote. Numbers, true, false, null: the literal's bytes.
    JSONSourceRange range;
    std::vector<Member> members;          // object: in source order; a repeated key gives two members
    std::vector<JSONSourceNode> elements; // array: in source order
    std::string string;                   // string: the decoded value

    // Object: one range per member from its key's opening quote to the end of its value
    // (no comma or white space after it). Array: each element's range. Otherwise empty.
    [[nodiscard]] std::vector<JSONSourceRange> childRanges() const;
    [[nodiscard]] bool isContainer() const { return kind == Kind::object || kind == Kind::array; }
    [[nodiscard]] std::size_t childCount() const;

    bool operator==(const JSONSourceNode&) const;
};

struct JSONSourceMember {
    std::string key;       // decoded
    std::size_t start = 0; // the key's opening quote
    JSONSourceNode value;

    bool operator==(const JSONSourceMember&) const;
};

// Where parsing stopped: the offending byte, the start of a bad value, or the end.
struct JSONSourceError {
    std::size_t offset = 0;
    bool operator==(const JSONSourceError&) const = default;
};

class JSONSourceParser {
  public:
    // The root value of a whole document; a leading UTF-8 byte order mark is skipped.
    // Values nest at most 255 levels below the root. Comments, trailing commas and
    // anything after the root value are errors; the parser never recovers.
    [[nodiscard]] static std::expected<JSONSourceNode, JSONSourceError> parse(std::string_view bytes);

  private:
    explicit JSONSourceParser(std::string_view bytes) : bytes_(bytes) {}

    std::expected<JSONSourceNode, JSONSourceError> value(int depth);
    std::expected<std::string, JSONSourceError> string();
    std::expected<void, JSONSourceError> expect(char byte);
    void skipSpace();
    [[nodiscard]] bool atEnd() const { return position_ >= bytes_.size(); }
    [[nodiscard]] char peek() const { return bytes_[position_]; }

    std::string_view bytes_;
    std::size_t position_ = 0;
};

// One document's bytes and the edits the hook installer makes to them. Every edit takes
// a node parsed from the current bytes and does not check that it was.
class JSONSourceText {
  public:
    JSONSourceText() = default;
    explicit JSONSourceText(std::string source) : bytes(std::move(source)) {}

    std::string bytes;

    // The file's indentation step: the whole leading run of spaces and tabs of the first
    // indented, non-blank line after the first line; two spaces when there is none.
    [[nodiscard]] std::string indentUnit() const;
    // The run of spaces and tabs at the start of the line holding `offset`.
    [[nodiscard]] std::string lineIndent(std::size_t offset) const;
    // Carriage return and line feed when the bytes hold a carriage return anywhere, else a
    // line feed.
    [[nodiscard]] std::string lineEnding() const;

    // The JSON string literal of `text`: quotes, backslashes and control characters
    // escaped, slashes and other characters as they are. `""` for text that is not UTF-8.
    [[nodiscard]] static std::string literal(std::string_view text);

    // Appends a child after the last child of `container` (an object or array of the
    // current bytes). `text` receives the indentation of the line the child starts on and
    // returns the child's whole text (for a member: key literal, ": " and value).
    void append(const JSONSourceNode& container,
                const std::function<std::string(const std::string& indent)>& text);
    // Removes child `index` of `container` with one separating comma; an index out of
    // range does nothing.
    void removeChild(std::size_t index, const JSONSourceNode& container);

  private:
    [[nodiscard]] bool isFirstOnLine(std::size_t offset) const;
    [[nodiscard]] std::size_t lineStart(std::size_t offset) const;
};

// The four JSON white-space bytes: space, tab, line feed, carriage return.
[[nodiscard]] constexpr bool isJSONSpace(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}
[[nodiscard]] bool isAllJSONSpace(std::string_view bytes);

} // namespace velkaro
