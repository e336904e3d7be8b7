#include "Platform/Json.hpp"

#include <cmath>
#include <limits>

namespace velkaro::json {
namespace {

bool allFinite(const Json& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& element : value)
            if (!allFinite(element)) return false;
    }
    return true;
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

std::optional<Json> parse(std::string_view text) {
    // nlohmann stops at a NUL byte; valid JSON text never holds one.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    Json value = Json::parse(text.begin(), text.end(), /*cb=*/nullptr, /*allow_exceptions=*/false,
                             /*ignore_comments=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<std::string> dump(const Json& value) {
    if (!allFinite(value)) return std::nullopt;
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
