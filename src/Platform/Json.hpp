#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A strict layer over nlohmann/json: exact types, integers that reject fractions, null
// read as absent, non-finite numbers never written. nlohmann itself would turn 20.5 into
// 20 when asked for an integer; these helpers check the JSON type first.
namespace velkaro::json {

using Json = nlohmann::json;

template <class T> using Decoded = std::expected<T, std::string>;

// How deep arrays and objects may nest in a document read from outside (files, agents,
// peers): 1 for `[]` or `{"a": 1}`, 2 for `[[]]`. The library writes and copies values
// by recursion, one call per level, so an unbounded depth would end the process on a
// document a few hundred kilobytes long. No document the programs read comes near it.
inline constexpr int maxDepth = 256;

// One JSON value filling the whole text (white space around it allowed); nothing for
// anything else, and for a value nesting deeper than `maxDepth`, whose deep part is
// never built. `watch`, when given, sees every event of the library's parser callback
// and may discard a value as that callback does. Never throws.
[[nodiscard]] std::optional<Json> parse(std::string_view text, const Json::parser_callback_t& watch = nullptr);

// An object read member by member: the members that nest deeper than `maxDepth` are left
// out and named in `tooDeep`, in the order they appear, the others are read as `parse`
// reads them.
struct ObjectMembers {
    Json object;
    std::vector<std::string> tooDeep;
};
// Nothing when the text is no JSON object.
[[nodiscard]] std::optional<ObjectMembers> parseObjectMembers(std::string_view text);

// Compact text of a value; nothing when it holds a non-finite number or nests deeper than
// `maxDepth`. Never throws; invalid UTF-8 in strings is replaced.
[[nodiscard]] std::optional<std::string> dump(const Json& value);

// A number that is a whole value in range: a JSON integer, or a number written with a
// fraction of zero ("3.0"). 20.5, strings and Bools give nothing.
[[nodiscard]] std::optional<std::int64_t> asInt(const Json& value);
[[nodiscard]] std::optional<std::uint64_t> asUInt(const Json& value);
// Any finite JSON number.
[[nodiscard]] std::optional<double> asDouble(const Json& value);
[[nodiscard]] std::optional<bool> asBool(const Json& value);
[[nodiscard]] std::optional<std::string> asString(const Json& value);

// The member `key` of an object; nothing when `object` is not an object, the key is
// missing or its value is null.
[[nodiscard]] const Json* member(const Json& object, std::string_view key);

// Keyed reads for decoders. A missing key or a null value gives an empty optional; a
// value of another JSON type is an error naming the key.
[[nodiscard]] Decoded<std::optional<bool>> optionalBool(const Json& object, std::string_view key);
[[nodiscard]] Decoded<std::optional<std::int64_t>> optionalInt(const Json& object, std::string_view key);
[[nodiscard]] Decoded<std::optional<std::uint64_t>> optionalUInt(const Json& object, std::string_view key);
[[nodiscard]] Decoded<std::optional<double>> optionalDouble(const Json& object, std::string_view key);
[[nodiscard]] Decoded<std::optional<std::string>> optionalString(const Json& object, std::string_view key);

// The string member `key` of an object; nothing when it is missing or not a string.
[[nodiscard]] std::optional<std::string> stringMember(const Json& object, std::string_view key);

// As above, but a missing key or null is an error too.
[[nodiscard]] Decoded<bool> requiredBool(const Json& object, std::string_view key);
[[nodiscard]] Decoded<std::int64_t> requiredInt(const Json& object, std::string_view key);
[[nodiscard]] Decoded<double> requiredDouble(const Json& object, std::string_view key);
[[nodiscard]] Decoded<std::string> requiredString(const Json& object, std::string_view key);

} // namespace velkaro::json

// In a function returning `std::expected<..., E>`: evaluates `expression` (an expected with
// the same error type), returns its error at once, else moves its value into `target`.
#define VELKARO_TRY(target, expression)                                                                      \
    do {                                                                                                     \
        auto result_ = (expression);                                                                         \
        if (!result_) return std::unexpected(std::move(result_).error());                                    \
        target = std::move(*result_);                                                                        \
    } while (false)
