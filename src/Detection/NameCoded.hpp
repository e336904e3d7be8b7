#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace velkaro {

// A closed enumeration written by name. Specialise `NameTable<T>` with
//   static constexpr std::string_view typeName;   // "ReportedState"
//   static constexpr std::array<std::pair<T, std::string_view>, N> entries;  // in case order
// and the free functions below read and write it.
template <class T> struct NameTable;

template <class T> [[nodiscard]] constexpr std::string_view codedName(T value) {
    for (const auto& [entry, name] : NameTable<T>::entries)
        if (entry == value) return name;
    return {};
}

// The case whose name equals `name` exactly (case-sensitive); otherwise the error text
// "Unknown <type> <name>".
template <class T> [[nodiscard]] std::expected<T, std::string> decodeName(std::string_view name) {
    for (const auto& [entry, entryName] : NameTable<T>::entries)
        if (entryName == name) return entry;
    return std::unexpected("Unknown " + std::string(NameTable<T>::typeName) + " " + std::string(name));
}

} // namespace velkaro
