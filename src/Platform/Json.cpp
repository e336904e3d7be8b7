#include "Platform/Json.hpp"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace velkaro::json {
namespace {

// Whether `value` nests no deeper than `maxDepth` and holds only finite numbers. Walks with
// a stack of its own, so a value of any depth is judged without recursion.
bool writable(const Json& value) {
    std::vector<std::pair<const Json*, int>> pending{{&value, 0}}; // a value and the containers around it
    while (!pending.empty()) {
        const auto [current, enclosing] = pending.back();
        pending.pop_back();
        if (current->is_number_float() && !std::isfinite(current->get<double>())) return false;
        if (!current->is_structured()) continue;
        if (enclosing >= maxDepth) return false;
        for (const auto& element : *current)
            pending.emplace_back(&element, enclosing + 1);
    }
    return true;
}

// Whether the arrays and objects of `text` nest at most `maxDepth` deep, judged from the
// brackets outside strings in one pass, before anything is built. Text whose brackets do
// not balance is no JSON and gives false as well.
bool nestsWithinBound(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char byte = text[i];
        if (inString) {
            if (byte == '\\') ++i; // the escaped byte cannot end the string
            else if (byte == '"') inString = false;
            continue;
        }
        if (byte == '"') inString = true;
        else if ((byte == '[' || byte == '{') && ++depth > maxDepth) return false;
        else if ((byte == ']' || byte == '}') && --depth < 0) return false;
    }
    return true;
}

bool opensContainer(Json::parse_event_t event) {
    return event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
}

// The library's parser with a callback: iterative, and a container the callback turns down
// at its start is skipped without being built.
Json parseWith(std::string_view text, const Json::parser_callback_t& callback) {
    return Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false, /*ignore_comments=*/false);
}

template <class T> Decoded<std::optional<T>> optionalAs(const Json& object, std::string_view key,
                                                         std::optional<T> (*convert)(const Json&),
                                                         const char* typeName) {
    const Json* value = member(object, key);
    if (!value) return std::optional<T>{};
    auto converted = convert(*value);
    if (!converted) return std::unexpected("Expected " + std::string(typeName) + " for key \"" + std::string(key) + "\"");
    return converted;
}

template <class T> Decoded<T> required(Decoded<std::optional<T>> read, std::string_view key) {
    if (!read) return std::unexpected(read.error());
    if (!*read) return std::unexpected("No value for key \"" + std::string(key) + "\"");
    return **read;
}

} // namespace

std::optional<Json> parse(std::string_view text, const Json::parser_callback_t& watch) {
    // nlohmann stops at a NUL byte; valid JSON text never holds one.
    if (text.find('\0') != std::string_view::npos || !nestsWithinBound(text)) return std::nullopt;
    Json value = parseWith(text, watch); // without a callback, the plain parser
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<ObjectMembers> parseObjectMembers(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    ObjectMembers members;
    std::string member; // the member of the root being read
    Json value = parseWith(text, [&](int enclosing, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && enclosing == 1) member = parsed.get<std::string>();
        if (!opensContainer(event) || enclosing < maxDepth) return true;
        if (members.tooDeep.empty() || members.tooDeep.back() != member) members.tooDeep.push_back(member);
        return false;
    });
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    for (const auto& name : members.tooDeep)
        value.erase(name);
    members.object = std::move(value);
    return members;
}

std::optional<std::string> dump(const Json& value) {
    if (!writable(value)) return std::nullopt;
    return value.dump(/*indent=*/-1, /*indent_char=*/' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

std::optional<std::int64_t> asInt(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
        if (d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> asUInt(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) return std::nullopt; // negative
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d || d < 0 || d >= 1.8446744073709552e19) return std::nullopt;
        return static_cast<std::uint64_t>(d);
    }
    return std::nullopt;
}

std::optional<double> asDouble(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    const double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<bool> asBool(const Json& value) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

std::optional<std::string> asString(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

Decoded<std::optional<bool>> optionalBool(const Json& o, std::string_view k) { return optionalAs<bool>(o, k, asBool, "a Bool"); }
Decoded<std::optional<std::int64_t>> optionalInt(const Json& o, std::string_view k) {
    return optionalAs<std::int64_t>(o, k, asInt, "an integer");
}
Decoded<std::optional<std::uint64_t>> optionalUInt(const Json& o, std::string_view k) {
    return optionalAs<std::uint64_t>(o, k, asUInt, "an unsigned integer");
}
Decoded<std::optional<double>> optionalDouble(const Json& o, std::string_view k) {
    return optionalAs<double>(o, k, asDouble, "a number");
}
Decoded<std::optional<std::string>> optionalString(const Json& o, std::string_view k) {
    return optionalAs<std::string>(o, k, asString, "a string");
}

std::optional<std::string> stringMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value ? asString(*value) : std::nullopt;
}

Decoded<bool> requiredBool(const Json& o, std::string_view k) { return required(optionalBool(o, k), k); }
Decoded<std::int64_t> requiredInt(const Json& o, std::string_view k) { return required(optionalInt(o, k), k); }
Decoded<double> requiredDouble(const Json& o, std::string_view k) { return required(optionalDouble(o, k), k); }
Decoded<std::string> requiredString(const Json& o, std::string_view k) { return required(optionalString(o, k), k); }

} // namespace velkaro::json
