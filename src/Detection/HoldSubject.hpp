#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velkaro {

// Who holds the machine awake, as texts name it: the one process concerned, by its
// agent's display name, or the number of processes (two or more).
struct HoldSubject {
    struct One {
        std::string name;
        bool operator==(const One&) const = default;
    };
    struct Many {
        int count = 2;
        bool operator==(const Many&) const = default;
    };
    std::variant<One, Many> who;

    [[nodiscard]] static HoldSubject one(std::string name) { return {One{std::move(name)}}; }
    [[nodiscard]] static HoldSubject many(int count) { return {Many{count}}; }

    // Nothing for no names, `one` for a single name, else `many` with the number of names
    // (names are not made unique: two processes of one agent count as two).
    [[nodiscard]] static std::optional<HoldSubject> of(const std::vector<std::string>& names) {
        if (names.empty()) return std::nullopt;
        if (names.size() == 1) return one(names.front());
        return many(static_cast<int>(names.size()));
    }

    // "<name> <one>" for one process, "<n> agents <many>" for several.
    [[nodiscard]] std::string phrase(std::string_view one, std::string_view many) const {
        if (const auto* single = std::get_if<One>(&who)) return single->name + " " + std::string(one);
        return std::to_string(std::get<Many>(who).count) + " agents " + std::string(many);
    }

    bool operator==(const HoldSubject&) const = default;
};

} // namespace velkaro
